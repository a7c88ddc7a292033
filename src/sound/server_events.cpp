#include "sound/server_events.h"

#if TWEEQ_SERVER_EVENTS

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "process/interruption_internal.h"

namespace {

enum class server_name : char { untold, pulseaudio, pipewire, none };

// The tool's streams that the listener follows, each with the sink it plays on; and the sinks
// seen suspended: the tool plays one stream at a time, so a few places are plenty; what finds
// none free is not followed.
constexpr std::uint32_t none = PA_INVALID_INDEX;
struct followed_stream {
    std::uint32_t stream = none;
    std::uint32_t sink = none;
};
constexpr std::size_t places = 8;

// libpulse, loaded where the device has loaded it already (OpenAL Soft's pulse backend, ALSA's
// pulse plugin), or where it speaks to PipeWire (OpenAL Soft's PipeWire backend; PipeWire runs a
// pulse server beside it): the tool itself neither needs the library nor starts with it, so
// that it starts as before under a small limit of its address space or its stack. It is never
// unloaded: its threads' keys outlive the listener.
struct pulse_library {
    decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new;
    decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api;
    decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start;
    decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop;
    decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free;
    decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock;
    decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
    decltype(&::pa_context_new) context_new;
    decltype(&::pa_context_set_state_callback) context_set_state_callback;
    decltype(&::pa_context_connect) context_connect;
    decltype(&::pa_context_get_state) context_get_state;
    decltype(&::pa_context_set_subscribe_callback) context_set_subscribe_callback;
    decltype(&::pa_context_subscribe) context_subscribe;
    decltype(&::pa_context_get_server_info) context_get_server_info;
    decltype(&::pa_context_get_client_info_list) context_get_client_info_list;
    decltype(&::pa_context_get_client_info) context_get_client_info;
    decltype(&::pa_context_get_sink_input_info_list) context_get_sink_input_info_list;
    decltype(&::pa_context_get_sink_input_info) context_get_sink_input_info;
    decltype(&::pa_context_get_sink_info_list) context_get_sink_info_list;
    decltype(&::pa_context_get_sink_info_by_index) context_get_sink_info_by_index;
    decltype(&::pa_context_disconnect) context_disconnect;
    decltype(&::pa_context_unref) context_unref;
    decltype(&::pa_operation_unref) operation_unref;
    decltype(&::pa_proplist_gets) proplist_gets;
};
pulse_library pa {};

struct symbol {
    const char* name;
    void** into;
};
const std::array<symbol, 24> symbols = {{
    {"pa_threaded_mainloop_new", reinterpret_cast<void**>(&pa.threaded_mainloop_new)},
    {"pa_threaded_mainloop_get_api", reinterpret_cast<void**>(&pa.threaded_mainloop_get_api)},
    {"pa_threaded_mainloop_start", reinterpret_cast<void**>(&pa.threaded_mainloop_start)},
    {"pa_threaded_mainloop_stop", reinterpret_cast<void**>(&pa.threaded_mainloop_stop)},
    {"pa_threaded_mainloop_free", reinterpret_cast<void**>(&pa.threaded_mainloop_free)},
    {"pa_threaded_mainloop_lock", reinterpret_cast<void**>(&pa.threaded_mainloop_lock)},
    {"pa_threaded_mainloop_unlock", reinterpret_cast<void**>(&pa.threaded_mainloop_unlock)},
    {"pa_context_new", reinterpret_cast<void**>(&pa.context_new)},
    {"pa_context_set_state_callback", reinterpret_cast<void**>(&pa.context_set_state_callback)},
    {"pa_context_connect", reinterpret_cast<void**>(&pa.context_connect)},
    {"pa_context_get_state", reinterpret_cast<void**>(&pa.context_get_state)},
    {"pa_context_set_subscribe_callback", reinterpret_cast<void**>(&pa.context_set_subscribe_callback)},
    {"pa_context_subscribe", reinterpret_cast<void**>(&pa.context_subscribe)},
    {"pa_context_get_server_info", reinterpret_cast<void**>(&pa.context_get_server_info)},
    {"pa_context_get_client_info_list", reinterpret_cast<void**>(&pa.context_get_client_info_list)},
    {"pa_context_get_client_info", reinterpret_cast<void**>(&pa.context_get_client_info)},
    {"pa_context_get_sink_input_info_list", reinterpret_cast<void**>(&pa.context_get_sink_input_info_list)},
    {"pa_context_get_sink_input_info", reinterpret_cast<void**>(&pa.context_get_sink_input_info)},
    {"pa_context_get_sink_info_list", reinterpret_cast<void**>(&pa.context_get_sink_info_list)},
    {"pa_context_get_sink_info_by_index", reinterpret_cast<void**>(&pa.context_get_sink_info_by_index)},
    {"pa_context_disconnect", reinterpret_cast<void**>(&pa.context_disconnect)},
    {"pa_context_unref", reinterpret_cast<void**>(&pa.context_unref)},
    {"pa_operation_unref", reinterpret_cast<void**>(&pa.operation_unref)},
    {"pa_proplist_gets", reinterpret_cast<void**>(&pa.proplist_gets)},
}};

bool loaded(const char* name)
{
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);  // the one that the question opened
    return true;
}

bool load_pulse()
{
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr && loaded("libpipewire-0.3.so.0")) library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    for (const symbol& each : symbols) {
        *each.into = dlsym(library, each.name);
        if (*each.into == nullptr) return false;
    }
    return true;
}

}  // namespace

struct server_events {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::atomic<unsigned> disturbances {0};
    // What the server says it is, once connected; or that it will not say (the connection failed).
    std::atomic<server_name> name {server_name::untold};
    // In the listener's thread only, from here on.
    std::array<char, 24> own_process {};
    // Whether the server drops what the old sink held when it moves a stream: PulseAudio does,
    // PipeWire's pulse server (which names itself so) carries it over. That server does not
    // move a stream to a new default sink, but takes it up there too, dropping or repeating a
    // cycle of it: the default sink's name, as last told.
    bool moves_lose = true;
    std::array<char, 256> default_sink {};
    std::array<followed_stream, places> streams {};
    std::array<std::uint32_t, places> suspended_sinks {};
    // The tool's own clients of the server, for streams that do not carry the process's id
    // themselves (OpenAL Soft's PipeWire backend: its client does).
    std::array<std::uint32_t, places> own_clients {};
};

namespace {

void done_with(pa_operation* operation)
{
    if (operation != nullptr) pa.operation_unref(operation);
}

followed_stream* followed(server_events& e, std::uint32_t stream)
{
    const auto found = std::find_if(e.streams.begin(), e.streams.end(),
                                    [stream](const followed_stream& f) { return f.stream == stream; });
    return found == e.streams.end() ? nullptr : &*found;
}

bool plays_on(const server_events& e, std::uint32_t sink)
{
    return std::any_of(e.streams.begin(), e.streams.end(),
                       [sink](const followed_stream& f) { return f.stream != none && f.sink == sink; });
}

bool seen_suspended(const server_events& e, std::uint32_t sink)
{
    return std::find(e.suspended_sinks.begin(), e.suspended_sinks.end(), sink) != e.suspended_sinks.end();
}

// Puts `value` in the place that holds `old` (none: a free one), if there is one.
void put_in_place_of(std::array<std::uint32_t, places>& in, std::uint32_t old, std::uint32_t value)
{
    const auto found = std::find(in.begin(), in.end(), old);
    if (found != in.end()) *found = value;
}

bool follows_any(const server_events& e)
{
    return std::any_of(e.streams.begin(), e.streams.end(), [](const followed_stream& f) { return f.stream != none; });
}

bool own(const server_events& e, const pa_proplist* properties)
{
    const char* process = pa.proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    return process != nullptr && std::strcmp(process, e.own_process.data()) == 0;
}

void on_client(pa_context* /*context*/, const pa_client_info* info, int last, void* events)
{
    auto& e = *static_cast<server_events*>(events);
    if (last != 0 || info == nullptr || !own(e, info->proplist)) return;
    if (std::find(e.own_clients.begin(), e.own_clients.end(), info->index) == e.own_clients.end()) {
        put_in_place_of(e.own_clients, none, info->index);
    }
}

void on_server(pa_context* /*context*/, const pa_server_info* info, void* events)
{
    auto& e = *static_cast<server_events*>(events);
    if (info == nullptr) return;
    if (info->server_name != nullptr) e.moves_lose = std::strstr(info->server_name, "PipeWire") == nullptr;
    e.name = info->server_name == nullptr ? server_name::none
             : e.moves_lose               ? server_name::pulseaudio
                                          : server_name::pipewire;
    const char* sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    const bool changed = e.default_sink[0] != '\0' &&
                         std::strncmp(e.default_sink.data(), sink, e.default_sink.size()) != 0;
    if (changed && !e.moves_lose && follows_any(e)) ++e.disturbances;
    (void)std::snprintf(e.default_sink.data(), e.default_sink.size(), "%s", sink);
}

// A stream of the server's, as it is now: one of the tool's that plays on another sink than
// before was moved.
void on_stream(pa_context* /*context*/, const pa_sink_input_info* info, int last, void* events)
{
    auto& e = *static_cast<server_events*>(events);
    if (last != 0 || info == nullptr) return;
    const bool by_own_client = info->client != none && std::find(e.own_clients.begin(), e.own_clients.end(),
                                                                 info->client) != e.own_clients.end();
    if (!own(e, info->proplist) && !by_own_client) return;
    followed_stream* known = followed(e, info->index);
    if (known == nullptr) {
        known = followed(e, none);
        if (known == nullptr) return;
        *known = {info->index, info->sink};
    }
    if (known->sink != info->sink && e.moves_lose) ++e.disturbances;
    known->sink = info->sink;
}

// A sink, as it is now: one that a stream of the tool's plays on and that has just been
// suspended.
void on_sink(pa_context* /*context*/, const pa_sink_info* info, int last, void* events)
{
    auto& e = *static_cast<server_events*>(events);
    if (last != 0 || info == nullptr) return;
    const bool suspended = info->state == PA_SINK_SUSPENDED;
    const bool was = seen_suspended(e, info->index);
    if (suspended && !was && plays_on(e, info->index)) ++e.disturbances;
    if (suspended && !was) put_in_place_of(e.suspended_sinks, none, info->index);
    if (!suspended && was) put_in_place_of(e.suspended_sinks, info->index, none);
}

void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* events)
{
    auto& e = *static_cast<server_events*>(events);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_CLIENT) {
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
            put_in_place_of(e.own_clients, index, none);
        } else {
            done_with(pa.context_get_client_info(context, index, on_client, events));
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
            followed_stream* gone = followed(e, index);
            if (gone != nullptr) *gone = {};
        } else {
            done_with(pa.context_get_sink_input_info(context, index, on_stream, events));
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        done_with(pa.context_get_server_info(context, on_server, events));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (what == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (plays_on(e, index)) ++e.disturbances;
            if (seen_suspended(e, index)) put_in_place_of(e.suspended_sinks, index, none);
        } else {
            done_with(pa.context_get_sink_info_by_index(context, index, on_sink, events));
        }
    }
}

// Once connected: what the server is, the tool's clients, its streams and the sinks as they
// are, and every change of them from then on (the replies come in the order asked).
void on_state(pa_context* context, void* events)
{
    const pa_context_state_t state = pa.context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        static_cast<server_events*>(events)->name = server_name::none;
    }
    if (state != PA_CONTEXT_READY) return;
    pa.context_set_subscribe_callback(context, on_event, events);
    // Every facility: those of the streams, the sinks, the clients and the server are followed.
    done_with(pa.context_subscribe(context, PA_SUBSCRIPTION_MASK_ALL, nullptr, nullptr));
    done_with(pa.context_get_server_info(context, on_server, events));
    done_with(pa.context_get_client_info_list(context, on_client, events));
    done_with(pa.context_get_sink_input_info_list(context, on_stream, events));
    done_with(pa.context_get_sink_info_list(context, on_sink, events));
}

// Connects and starts the listener's thread, the signals that the tool handles blocked in it.
bool start(server_events& e)
{
    e.suspended_sinks.fill(none);
    e.own_clients.fill(none);
    (void)std::snprintf(e.own_process.data(), e.own_process.size(), "%ld", static_cast<long>(getpid()));
    e.loop = pa.threaded_mainloop_new();
    if (e.loop == nullptr) return false;
    e.context = pa.context_new(pa.threaded_mainloop_get_api(e.loop), "tweeq");
    if (e.context == nullptr) return false;
    pa.context_set_state_callback(e.context, on_state, &e);
    if (pa.context_connect(e.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    const sigset_t unblocked = block_handled_signals();
    const bool started = pa.threaded_mainloop_start(e.loop) >= 0;
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    return started;
}

}  // namespace

server_events* listen_to_server()
{
    if (!load_pulse()) return nullptr;
    auto* events = new (std::nothrow) server_events;
    if (events != nullptr && !start(*events)) {
        stop_listening(events);
        return nullptr;
    }
    return events;
}

bool server_is_pulseaudio(const server_events* events, int within_ms)
{
    if (events == nullptr) return false;
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
    while (events->name == server_name::untold && std::chrono::steady_clock::now() < given_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return events->name == server_name::pulseaudio;
}

unsigned server_disturbances(const server_events* events)
{
    return events == nullptr ? 0 : events->disturbances.load();
}

void stop_listening(server_events* events)
{
    if (events == nullptr) return;
    if (events->context != nullptr) {
        pa.threaded_mainloop_lock(events->loop);
        pa.context_disconnect(events->context);
        pa.context_unref(events->context);
        pa.threaded_mainloop_unlock(events->loop);
    }
    if (events->loop != nullptr) {
        pa.threaded_mainloop_stop(events->loop);
        pa.threaded_mainloop_free(events->loop);
    }
    delete events;
}

#else

// Where the tool is built without the pulse protocol's library (not on Linux), nothing is heard.
server_events* listen_to_server()
{
    return nullptr;
}

bool server_is_pulseaudio(const server_events* /*events*/, int /*within_ms*/)
{
    return false;
}

unsigned server_disturbances(const server_events* /*events*/)
{
    return 0;
}

void stop_listening(server_events* /*events*/)
{
}

#endif
