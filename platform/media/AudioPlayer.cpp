#include "media/AudioPlayer.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/DispatchQueue.h"
#include "base/WeakHandle.h"

namespace media {

namespace {

// A WAV file being written is closed with the stream's end, which writes
// its header; a player going away waits this long for it.
constexpr auto kWavCloseTimeout = std::chrono::milliseconds(1000);
// Loading a local file is quick; a file that has not prerolled by then is
// taken as unplayable rather than holding the main thread.
constexpr GstClockTime kPrerollTimeout = 5 * GST_SECOND;
constexpr GstClockTime kStateTimeout = 2 * GST_SECOND;

void initialiseGStreamerOnce() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

base::Error playerError(long code, const std::string& description, const std::string& reason = {}) {
    return base::Error(AudioPlayer::kErrorDomain, code, description, reason);
}

template <class T>
struct GstUnref {
    void operator()(T* object) const {
        if (object) gst_object_unref(object);
    }
};

} // namespace

struct AudioPlayer::Impl : std::enable_shared_from_this<AudioPlayer::Impl> {
    GstElement* pipeline = nullptr;
    float rate = 1.0f;
    bool playing = false;
    // The WAV writer of a WAV output, whose input is ended when the player goes.
    GstElement* wavEncoder = nullptr;
    bool prerolled = false;
    // Set on the streaming thread when the end of the stream reached the bus.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::function<void(bool)> finish;

    // A WAV file's writer takes its data as bytes, so the pipeline's own
    // position comes from upstream, ahead of what was written by what the
    // pipeline holds. The position of a WAV output is that of the sound paced
    // out to the writer: the stream time of the last buffer let through, and
    // the part of it played since. Written on the streaming thread.
    struct Paced {
        std::mutex mutex;
        GstSegment segment{};
        bool haveSegment = false;
        gint64 from = -1; // stream time of the last buffer's start and end; -1: none since the last seek
        gint64 to = -1;
        std::chrono::steady_clock::time_point at;
    };
    std::shared_ptr<Paced> paced;

    ~Impl() {
        if (!pipeline) return;
        if (wavEncoder && prerolled && !ended->load()) {
            // Only a stream that ends gets its WAV header written: the end is
            // given to the writer itself, so that what the decoder still
            // holds is not written (and waited for) first.
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
            if (GstPad* input = gst_element_get_static_pad(wavEncoder, "sink")) {
                gst_pad_send_event(input, gst_event_new_eos());
                gst_object_unref(input);
            }
            const auto until = std::chrono::steady_clock::now() + kWavCloseTimeout;
            while (!ended->load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The streaming threads end with the NULL state; only then is the
        // bus handler's handle let go.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (GstBus* bus = gst_element_get_bus(pipeline)) {
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
        }
        if (wavEncoder) gst_object_unref(wavEncoder);
        gst_object_unref(pipeline);
    }

    gint64 position() const {
        if (paced) {
            std::lock_guard lock(paced->mutex);
            if (paced->from >= 0) {
                if (!playing || paced->to <= paced->from) return paced->from;
                // Played in real time, at the segment's pace.
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - paced->at).count();
                const auto played = static_cast<gint64>(elapsed * GST_SECOND * rate);
                return std::min(paced->to, paced->from + played);
            }
        }
        gint64 at = 0;
        if (!gst_element_query_position(pipeline, GST_FORMAT_TIME, &at) || at < 0) return 0;
        return at;
    }

    // One flushing, accurate seek that sets the position and the rate
    // together; scaletempo keeps the pitch at any rate.
    void seek(gint64 at, float newRate) {
        ended->store(false);
        if (paced) {
            std::lock_guard lock(paced->mutex);
            paced->from = paced->to = at;
            paced->at = std::chrono::steady_clock::now();
        }
        // Nothing in a paced WAV output prerolls, so nothing tells the
        // pipeline that the flush started its running time again: it is
        // started again here, or the pacing would run ahead of the clock.
        const bool restart = paced && playing;
        if (restart) gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_seek(pipeline, newRate, GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, at,
                         GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
        gst_element_get_state(pipeline, nullptr, nullptr, kStateTimeout);
        if (paced) gst_element_set_start_time(pipeline, 0);
        if (restart) gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }

    static GstPadProbeReturn pacedProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& paced = **static_cast<std::shared_ptr<Paced>*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                std::lock_guard lock(paced.mutex);
                if (segment && segment->format == GST_FORMAT_TIME) {
                    gst_segment_copy_into(segment, &paced.segment);
                    paced.haveSegment = true;
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        std::lock_guard lock(paced.mutex);
        if (!paced.haveSegment) return GST_PAD_PROBE_OK;
        const GstClockTime start = GST_BUFFER_PTS(buffer);
        const GstClockTime end = GST_BUFFER_DURATION_IS_VALID(buffer) ? start + GST_BUFFER_DURATION(buffer) : start;
        const guint64 from = gst_segment_to_stream_time(&paced.segment, GST_FORMAT_TIME, start);
        const guint64 to = gst_segment_to_stream_time(&paced.segment, GST_FORMAT_TIME, end);
        if (from == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_OK;
        paced.from = static_cast<gint64>(from);
        paced.to = to == GST_CLOCK_TIME_NONE ? paced.from : static_cast<gint64>(to);
        paced.at = std::chrono::steady_clock::now();
        return GST_PAD_PROBE_OK;
    }

    // Between the WAV writer and the file: a flush (every seek and rate
    // change makes one) would have the file sink start the file again from
    // nothing, losing what was heard before it while the writer goes on
    // counting it. The file is one timeline of what was played, so no flush
    // reaches it; the writer's own header rewrite at the end is no flush.
    static GstPadProbeReturn keepFileProbe(GstPad*, GstPadProbeInfo* info, gpointer) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_START || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)) {
            return GST_PAD_PROBE_DROP;
        }
        return GST_PAD_PROBE_OK;
    }

    void finished(bool successfully) {
        playing = false;
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        if (finish) {
            auto handler = finish; // the handler may replace or drop itself
            handler(successfully);
        }
    }
};

namespace {

// On the streaming threads: only the end and errors matter, and they are
// handed to the main queue for a player that may be gone by then.
struct PlayerBusHandle {
    base::WeakHandle<AudioPlayer::Impl> weak;
    std::shared_ptr<std::atomic<bool>> ended;
};

GstBusSyncReply playerBusMessage(GstBus*, GstMessage* message, gpointer data) {
    const auto type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
        const auto* handle = static_cast<const PlayerBusHandle*>(data);
        const bool ok = type == GST_MESSAGE_EOS;
        handle->ended->store(true);
        handle->weak.postLater([ok](AudioPlayer::Impl& impl) { impl.finished(ok); });
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

std::string AudioPlayer::sinkDescription(const AudioOutput& output) {
    switch (output.kind) {
    case AudioOutput::Kind::null: return "fakesink sync=true";
    case AudioOutput::Kind::wavFile:
        return "audioconvert ! clocksync sync=true ! wavenc ! filesink sync=false location=" + output.wavPath.string();
    case AudioOutput::Kind::defaultDevice: break;
    }
    return "autoaudiosink";
}

base::Result<std::unique_ptr<AudioPlayer>> AudioPlayer::make(const std::filesystem::path& file, AudioOutput output) {
    initialiseGStreamerOnce();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return playerError(1, "The audio file cannot be read.", file.string() + " is not a file.");
    }
    auto impl = std::make_shared<Impl>();
    impl->pipeline = gst_element_factory_make("playbin", nullptr);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    if (!impl->pipeline || !tempo) {
        if (tempo) gst_object_unref(tempo);
        return playerError(2, "Audio cannot be played.", "The GStreamer elements playbin and scaletempo are missing.");
    }
    // The sink is built from our own description; the file name goes in as
    // a property below, never through the description's syntax.
    GstElement* sink = nullptr;
    switch (output.kind) {
    case AudioOutput::Kind::null:
        sink = gst_element_factory_make("fakesink", nullptr);
        if (sink) g_object_set(sink, "sync", TRUE, nullptr);
        break;
    case AudioOutput::Kind::wavFile: {
        GError* error = nullptr;
        // The sound is paced to the clock before the writer, in time,
        // as a device would play it.
        sink = gst_parse_bin_from_description(
            "audioconvert ! clocksync name=pace sync=true ! wavenc name=enc ! filesink name=out sync=false async=false", TRUE, &error);
        if (error) g_error_free(error);
        if (sink) {
            impl->wavEncoder = gst_bin_get_by_name(GST_BIN(sink), "enc");
            impl->paced = std::make_shared<Impl::Paced>();
            std::unique_ptr<GstElement, GstUnref<GstElement>> pace(gst_bin_get_by_name(GST_BIN(sink), "pace"));
            GstPad* paced = pace ? gst_element_get_static_pad(pace.get(), "src") : nullptr;
            if (paced) {
                gst_pad_add_probe(paced,
                                  static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                               GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                  Impl::pacedProbe, new std::shared_ptr<Impl::Paced>(impl->paced),
                                  [](gpointer data) { delete static_cast<std::shared_ptr<Impl::Paced>*>(data); });
                gst_object_unref(paced);
            }
            if (GstPad* written = impl->wavEncoder ? gst_element_get_static_pad(impl->wavEncoder, "src") : nullptr) {
                gst_pad_add_probe(written, GST_PAD_PROBE_TYPE_EVENT_FLUSH, Impl::keepFileProbe, nullptr, nullptr);
                gst_object_unref(written);
            }
            std::unique_ptr<GstElement, GstUnref<GstElement>> out(gst_bin_get_by_name(GST_BIN(sink), "out"));
            if (out) g_object_set(out.get(), "location", output.wavPath.c_str(), nullptr);
        }
        break;
    }
    case AudioOutput::Kind::defaultDevice: sink = gst_element_factory_make("autoaudiosink", nullptr); break;
    }
    if (!sink) {
        gst_object_unref(tempo);
        return playerError(3, "Audio cannot be played.", "No sink for " + sinkDescription(output) + ".");
    }
    // Only the audio of the file is played; a video track is not decoded.
    g_object_set(impl->pipeline, "audio-filter", tempo, "audio-sink", sink, "video-sink",
                 gst_element_factory_make("fakesink", nullptr), nullptr);
    gchar* uri = gst_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr);
    if (!uri) return playerError(1, "The audio file cannot be read.", file.string());
    g_object_set(impl->pipeline, "uri", uri, nullptr);
    g_free(uri);

    // Prerolled, so that the duration is known and the first play starts at once.
    // A paced WAV output has nothing to preroll: it is ready once the file
    // has been read up to its sound.
    const GstStateChangeReturn ready = gst_element_set_state(impl->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE
                                           ? GST_STATE_CHANGE_FAILURE
                                           : gst_element_get_state(impl->pipeline, nullptr, nullptr, kPrerollTimeout);
    if (ready != GST_STATE_CHANGE_SUCCESS && !(impl->paced && ready == GST_STATE_CHANGE_NO_PREROLL)) {
        return playerError(4, "The audio file cannot be played.", file.filename().string() + " holds no audio.");
    }
    impl->prerolled = true;
    GstBus* bus = gst_element_get_bus(impl->pipeline);
    auto* handle = new PlayerBusHandle{base::WeakHandle<Impl>(std::weak_ptr<Impl>(impl)), impl->ended};
    gst_bus_set_sync_handler(
        bus, playerBusMessage, handle, [](gpointer data) { delete static_cast<PlayerBusHandle*>(data); });
    gst_object_unref(bus);
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(impl)));
}

AudioPlayer::AudioPlayer(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AudioPlayer::~AudioPlayer() = default;

void AudioPlayer::play() {
    m_impl->playing = true;
    gst_element_set_state(m_impl->pipeline, GST_STATE_PLAYING);
}

void AudioPlayer::pause() {
    m_impl->playing = false;
    gst_element_set_state(m_impl->pipeline, GST_STATE_PAUSED);
    gst_element_get_state(m_impl->pipeline, nullptr, nullptr, kStateTimeout);
}

void AudioPlayer::stop() {
    pause();
    m_impl->seek(0, m_impl->rate);
}

bool AudioPlayer::isPlaying() const {
    return m_impl->playing;
}

double AudioPlayer::currentTime() const {
    return static_cast<double>(m_impl->position()) / GST_SECOND;
}

void AudioPlayer::setCurrentTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    m_impl->seek(static_cast<gint64>(seconds * GST_SECOND), m_impl->rate);
}

double AudioPlayer::duration() const {
    gint64 length = 0;
    if (!gst_element_query_duration(m_impl->pipeline, GST_FORMAT_TIME, &length) || length < 0) return 0;
    return static_cast<double>(length) / GST_SECOND;
}

float AudioPlayer::rate() const {
    return m_impl->rate;
}

void AudioPlayer::setRate(float rate) {
    if (!std::isfinite(rate)) return;
    rate = std::clamp(rate, kMinimumRate, kMaximumRate);
    if (rate == m_impl->rate) return;
    m_impl->rate = rate;
    m_impl->seek(m_impl->position(), rate);
}

void AudioPlayer::setFinishHandler(std::function<void(bool)> handler) {
    m_impl->finish = std::move(handler);
}

} // namespace media
