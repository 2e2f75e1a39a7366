/*
 * Serves live H.264 or H.265 frames over RTSP through GStreamer's RTSP server, with one shared
 * mount per configured channel. Init reads the settings and builds a server on a private GLib main
 * context, adding one media factory per channel, and then binds the port. Start runs that
 * context's loop on a thread of its own, Stop ends and joins that thread, and DeInit releases
 * everything. When a client makes a channel's media get prepared, the factory's media-configure
 * handler stores that media's appsrc in the shared RtspChannel. SendData pushes each caller frame
 * into whichever appsrc is stored, and drops the frame when none is.
 */
#include "rtsp_server.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <mutex>
#include <thread>

#include "KTglobaldef/log/logstream.h"

using TovraneSpace::streamEndl;

// GLib and GStreamer keep type registrations, plugin tables and thread pools for the life
// of the process; LeakSanitizer is told about those libraries only.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    // Each newline-ended line is one LeakSanitizer suppression rule, matching leaks whose
    // allocation stack passes through the named shared library.
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgstreamer-1.0.so\n"
           "leak:libgstrtspserver-1.0.so\n";
}

namespace rtspcomponent {

namespace {

// These are SendData's answers. kFailed is the failure answer of Init and Start, and it has the
// same value as kUnknownChannel.
constexpr int32_t kUnknownChannel = -1;
constexpr int32_t kWrongMediaType = -2;
constexpr int32_t kNoData = -3;
constexpr int32_t kFailed = -1;

// The launch line of one channel's shared media.
std::string LaunchLine(int32_t VideoType) {
    // VideoType 1 selects H.265, and any other value, 0 included, gives H.264.
    const bool h265 = VideoType == 1;
    // OnMediaConfigure looks up the appsrc by the name src, and pay0 names the media's first
    // stream. The appsrc stamps each pushed buffer on arrival and holds at most 8000000 bytes,
    // shedding the oldest queued data when full. config-interval=-1 repeats the parameter sets
    // with each key frame, so a client joining mid-stream can still decode.
    return std::string("( appsrc name=src is-live=true format=time do-timestamp=true "
                       "max-bytes=8000000 leaky-type=downstream caps=") +
           (h265 ? "video/x-h265" : "video/x-h264") + ",stream-format=byte-stream,alignment=au ! " +
           (h265 ? "h265parse ! rtph265pay" : "h264parse ! rtph264pay") + " name=pay0 pt=96 config-interval=-1 )";
}

}  // namespace

// One channel's mount: the appsrc of its prepared media. Shared with the signal handlers
// of its factory and media, which may run on the server's pool threads after DeInit (a
// media is unprepared there once its last client has gone).
struct RtspChannel {
    // Used only in log lines; it equals the channel's position in Impl::Channels.
    size_t Index = 0;
    int32_t VideoType = 0;
    std::mutex Mutex;               // guards Source and Media
    GstElement* Source = nullptr;   // the appsrc of the prepared media (a reference), or null
    // Only compared by pointer in OnMediaUnprepared, to tell whether the media being unprepared is
    // the one whose appsrc is held.
    GstRTSPMedia* Media = nullptr;  // the media Source belongs to (no reference)

    // Drops the held appsrc reference under the lock, so a concurrent SendData either takes its
    // own reference first or finds null. Impl::Release calls this for every channel.
    void Forget() {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Source != nullptr) gst_object_unref(Source);
        Source = nullptr;
        Media = nullptr;
    }
};

using ChannelRef = std::shared_ptr<RtspChannel>;

namespace {

// Handler data: a reference to the channel, dropped with the handler.
gpointer NewChannelRef(const ChannelRef& Channel) { return new ChannelRef(Channel); }
// This is the destroy notifier of every handler connected here: each handler owns one heap
// ChannelRef, so a channel outlives its Impl for as long as any handler remains.
void DeleteChannelRef(gpointer Data, GClosure*) { delete static_cast<ChannelRef*>(Data); }

// Clears the channel only when the media going away is the one recorded, so an appsrc from a newer
// media configured since then is kept. From here until the next media-configure, SendData drops
// every frame.
void OnMediaUnprepared(GstRTSPMedia* Media, gpointer UserData) {
    RtspChannel& channel = **static_cast<ChannelRef*>(UserData);
    std::lock_guard<std::mutex> lock(channel.Mutex);
    if (channel.Media == Media && channel.Source != nullptr) {
        gst_object_unref(channel.Source);
        channel.Source = nullptr;
        channel.Media = nullptr;
    }
}

// Runs for each media the shared factory creates, which is once per preparation and not once per
// client. It replaces any earlier appsrc with the new one and then watches for that media's
// unprepared signal.
void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* Media, gpointer UserData) {
    const ChannelRef& channel = *static_cast<ChannelRef*>(UserData);
    GstElement* element = gst_rtsp_media_get_element(Media);
    // The lookup returns a new reference, and the channel keeps that reference as its own.
    GstElement* source = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
    // gst_rtsp_media_get_element returned a reference, which is not needed once the appsrc has
    // been found.
    gst_object_unref(element);
    if (source == nullptr) {
        LogError << "RtspServer, channel " << static_cast<uint64_t>(channel->Index) << ": media without appsrc"
                 << streamEndl;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(channel->Mutex);
        // An appsrc from an earlier media that was never unprepared is released here before being
        // overwritten.
        if (channel->Source != nullptr) gst_object_unref(channel->Source);
        channel->Source = source;
        channel->Media = Media;
    }
    // This handler gets its own ChannelRef copy, which is freed by DeleteChannelRef when the media
    // drops the handler.
    g_signal_connect_data(Media, "unprepared", G_CALLBACK(&OnMediaUnprepared), NewChannelRef(channel),
                          &DeleteChannelRef, GConnectFlags(0));
}

// Returning G_SOURCE_REMOVE makes the idle source run once and then be destroyed.
gboolean QuitLoop(gpointer Loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(Loop));
    return G_SOURCE_REMOVE;
}

// Returns the remove answer for every client, so the server closes all of them.
GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

}  // namespace

// Holds everything one successful Init builds. m_Impl owns it from the end of Init until DeInit.
struct RtspServer::Impl {
    RtspServerSettings Settings;
    GMainContext* Context = nullptr;
    GMainLoop* Loop = nullptr;
    GstRTSPServer* Server = nullptr;
    guint SourceId = 0;
    // Holds the port actually bound, which differs from Settings.Port when that is 0; it is -1
    // once released.
    int32_t Port = -1;
    std::thread LoopThread;
    bool Started = false;
    // Indexed by the channel number given to SendData, in the same order as Settings.Channels.
    std::vector<ChannelRef> Channels;

    // The order matters: clients are dropped, the listening source is destroyed so no new
    // connection arrives, and the server is released before the appsrcs are forgotten and the loop
    // and context are freed. Callers run it with the loop thread stopped. Every pointer is nulled,
    // so a repeated call only resets Port.
    void Release() {
        if (Server != nullptr) {
            gst_rtsp_server_client_filter(Server, &RemoveClient, nullptr);
            // A SourceId of 0 means the server was never attached or its source is already gone.
            if (SourceId != 0) {
                GSource* source = g_main_context_find_source_by_id(Context, SourceId);
                if (source != nullptr) g_source_destroy(source);
                SourceId = 0;
            }
            g_object_unref(Server);
            Server = nullptr;
        }
        for (const ChannelRef& c : Channels) c->Forget();
        if (Loop != nullptr) g_main_loop_unref(Loop);
        Loop = nullptr;
        if (Context != nullptr) g_main_context_unref(Context);
        Context = nullptr;
        Port = -1;
    }
};

// Only stores the path; the file is first read in Init.
RtspServer::RtspServer(const std::string& ConfigPath) : m_ConfigPath(ConfigPath) {}

// DeInit stops the loop first, so destroying a started server still joins its thread.
RtspServer::~RtspServer() { DeInit(); }

// Builds into a local Impl and moves it into m_Impl only on success. On any failure m_Impl stays
// empty, so Init can be called again and Start refuses to run.
int32_t RtspServer::Init() {
    if (m_Impl) {
        LogError << "RtspServer, Init: already initialised" << streamEndl;
        return kFailed;
    }
    std::unique_ptr<Impl> impl(new Impl());
    std::string error;
    if (!ReadRtspServerSettings(m_ConfigPath, &impl->Settings, &error)) {
        LogError << "RtspServer, Init failed: " << error << streamEndl;
        return kFailed;
    }
    static std::once_flag gstOnce;
    // gst_init runs once per process, however many servers are created.
    std::call_once(gstOnce, [] { gst_init(nullptr, nullptr); });

    impl->Context = g_main_context_new();
    impl->Loop = g_main_loop_new(impl->Context, FALSE);
    impl->Server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(impl->Server, impl->Settings.Address.c_str());
    // The port is passed as service text. A port of 0 lets the system pick a free one, which is
    // read back after attaching.
    gst_rtsp_server_set_service(impl->Server, std::to_string(impl->Settings.Port).c_str());
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(impl->Server);
    // For the GStreamer session pool, 0 means no session limit.
    gst_rtsp_session_pool_set_max_sessions(pool, static_cast<guint>(impl->Settings.MaxSessions));
    // The getter returned a reference, which is dropped here; the server keeps the pool.
    g_object_unref(pool);

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->Server);
    for (size_t i = 0; i < impl->Settings.Channels.size(); ++i) {
        const RtspChannelSettings& settings = impl->Settings.Channels[i];
        ChannelRef channel = std::make_shared<RtspChannel>();
        channel->Index = i;
        channel->VideoType = settings.VideoType;
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, LaunchLine(settings.VideoType).c_str());
        // A shared factory gives every client of the mount the same pipeline, so one appsrc per
        // channel feeds all of them.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        g_signal_connect_data(factory, "media-configure", G_CALLBACK(&OnMediaConfigure), NewChannelRef(channel),
                              &DeleteChannelRef, GConnectFlags(0));
        // The mount points take over the factory reference, so none is dropped here.
        gst_rtsp_mount_points_add_factory(mounts, settings.Mount.c_str(), factory);
        impl->Channels.push_back(channel);
    }
    g_object_unref(mounts);

    // Attaching creates the listening socket and adds it to Context. It returns 0 when that fails,
    // for example when the address and port are taken.
    impl->SourceId = gst_rtsp_server_attach(impl->Server, impl->Context);
    if (impl->SourceId == 0) {
        LogError << "RtspServer, Init failed: cannot listen on " << impl->Settings.Address << ":"
                 << impl->Settings.Port << streamEndl;
        impl->Release();
        return kFailed;
    }
    // For example, a settings port of 0 becomes the ephemeral port the system assigned.
    impl->Port = gst_rtsp_server_get_bound_port(impl->Server);
    LogInfo << "RtspServer, listening on " << impl->Settings.Address << ":" << impl->Port << streamEndl;
    m_Impl = std::move(impl);
    return 0;
}

// Start fails on a second call while running, and also before Init.
int32_t RtspServer::Start() {
    if (!m_Impl || m_Impl->Started) {
        LogError << "RtspServer, Start: " << (m_Impl ? "already started" : "not initialised") << streamEndl;
        return kFailed;
    }
    Impl* impl = m_Impl.get();
    // The thread holds a raw Impl pointer. DeInit keeps this valid by calling Stop, which joins
    // the thread, before it resets m_Impl.
    impl->LoopThread = std::thread([impl] {
        // While the loop runs, Context is this thread's default, so sources created from inside
        // the loop attach there rather than to the global default context.
        g_main_context_push_thread_default(impl->Context);
        g_main_loop_run(impl->Loop);
        g_main_context_pop_thread_default(impl->Context);
    });
    impl->Started = true;
    return 0;
}

// Returns 0 when nothing runs. Loop and Context survive Stop, so a later Start can run them again
// on a new thread.
int32_t RtspServer::Stop() {
    if (!m_Impl || !m_Impl->Started) return 0;
    // Quit from inside the loop: a quit asked before the thread enters the loop still ends it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, &QuitLoop, m_Impl->Loop, nullptr);
    g_source_attach(quit, m_Impl->Context);
    g_source_unref(quit);
    // The thread ends once QuitLoop runs inside the loop.
    m_Impl->LoopThread.join();
    m_Impl->Started = false;
    return 0;
}

// Returns 0 even when never initialised. Afterwards GetPort answers -1 and Init may be called
// again.
int32_t RtspServer::DeInit() {
    if (!m_Impl) return 0;
    Stop();
    m_Impl->Release();
    m_Impl.reset();
    return 0;
}

int32_t RtspServer::GetPort() const { return m_Impl ? m_Impl->Port : -1; }

// The checks run in order: channel, then media type, then data. With two H.264 channels, channel 2
// gives -1, type 1 on channel 0 gives -2, and length 0 gives -3. A valid frame with no prepared
// media still returns 0.
int32_t RtspServer::SendData(uint8_t* Data, int32_t Length, int32_t MediaType, int32_t Channel) {
    if (!m_Impl || Channel < 0 || static_cast<size_t>(Channel) >= m_Impl->Channels.size()) return kUnknownChannel;
    RtspChannel& channel = *m_Impl->Channels[static_cast<size_t>(Channel)];
    if (MediaType != channel.VideoType) return kWrongMediaType;
    if (Data == nullptr || Length <= 0) return kNoData;
    GstElement* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(channel.Mutex);
        // A reference of its own lets the push run outside the lock, even if Forget or the
        // unprepared handler drops the channel's reference meanwhile.
        if (channel.Source != nullptr) source = GST_ELEMENT(gst_object_ref(channel.Source));
    }
    if (source == nullptr) return 0;  // nobody watches: dropped
    // The bytes are copied, so the caller keeps Data and may reuse it as soon as SendData returns.
    GstBuffer* buffer = gst_buffer_new_memdup(Data, static_cast<gsize>(Length));
    // A media being torn down answers "flushing": the frame is dropped like any other.
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    gst_object_unref(source);
    return 0;
}

}  // namespace rtspcomponent
