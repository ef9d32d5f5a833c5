#pragma once

namespace corvane {

// Location updates while priority synchronisation is on (they only kept the
// app alive on the device it was designed for, and reach the Wi-Fi name
// there). This base stands in where there is no location source: it reports
// the service as restricted, and asking or starting does nothing.
class CRLocationProvider {
public:
    enum AuthorizationStatus : int {
        NotDetermined = 0,
        Restricted = 1,
        Denied = 2,
        AuthorizedAlways = 3,
        AuthorizedWhenInUse = 4,
    };

    virtual ~CRLocationProvider() = default;
    virtual AuthorizationStatus authorizationStatus() const { return Restricted; }
    virtual void requestWhenInUseAuthorization() {}
    virtual void startUpdatingLocation() {}
};

} // namespace corvane
