// The app's entry. It runs the start-up that exists so far and reports what it did.
#include <cstdio>
#include <string>

#include "base/Date.h"

int main(int argc, char** argv) {
    std::printf("==== Starting CorvaneApp ====\n");
    std::printf("start-up finished at %.3f\n", base::Date::now().timeIntervalSince1970());
    return 0;
}
