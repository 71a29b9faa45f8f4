/*
 * Loads the PulseAudio client library at run time, talks to the sound server through it and
 * records audio from its sources. Each Connection owns a threaded main loop: callbacks run on that
 * loop's thread with its lock held, while callers take the same lock, send a request and sleep
 * until the reply callback signals them. Connection::open comes first, since it checks that the
 * library loaded and later calls go straight through its function pointers. A RecordStream shares
 * a Connection, looks up the source's format through it, then hands captured samples to its
 * handler from the loop's thread.
 */
#include "platform/PulseAudio.h"

#include <pulse/pulseaudio.h>

#include <dlfcn.h>

#include <chrono>
#include <functional>

namespace tessarine::pulse {

namespace {

// The client library is opened with the first connection rather than linked: a launch that
// does not reach the sound server before its first frame maps neither it nor the dozen codec
// and helper libraries it brings. Opened once, kept for the life of the process.
#define TESSARINE_PULSE_FUNCTIONS(X)          \
    X(pa_channel_map_init_auto)               \
    X(pa_context_connect)                     \
    X(pa_context_disconnect)                  \
    X(pa_context_errno)                       \
    X(pa_context_get_server_info)             \
    X(pa_context_get_sink_info_list)          \
    X(pa_context_get_source_info_by_name)     \
    X(pa_context_get_source_info_list)        \
    X(pa_context_get_source_output_info_list) \
    X(pa_context_get_state)                   \
    X(pa_context_move_source_output_by_name)  \
    X(pa_context_new_with_proplist)           \
    X(pa_context_set_state_callback)          \
    X(pa_context_set_subscribe_callback)      \
    X(pa_context_subscribe)                   \
    X(pa_context_unref)                       \
    X(pa_gettimeofday)                        \
    X(pa_operation_cancel)                    \
    X(pa_operation_get_state)                 \
    X(pa_operation_unref)                     \
    X(pa_proplist_free)                       \
    X(pa_proplist_gets)                       \
    X(pa_proplist_iterate)                    \
    X(pa_proplist_new)                        \
    X(pa_proplist_sets)                       \
    X(pa_stream_connect_record)               \
    X(pa_stream_disconnect)                   \
    X(pa_stream_drop)                         \
    X(pa_stream_get_device_name)              \
    X(pa_stream_get_index)                    \
    X(pa_stream_get_state)                    \
    X(pa_stream_new)                          \
    X(pa_stream_peek)                         \
    X(pa_stream_set_overflow_callback)        \
    X(pa_stream_set_read_callback)            \
    X(pa_stream_set_state_callback)           \
    X(pa_stream_unref)                        \
    X(pa_strerror)                            \
    X(pa_threaded_mainloop_free)              \
    X(pa_threaded_mainloop_get_api)           \
    X(pa_threaded_mainloop_lock)              \
    X(pa_threaded_mainloop_new)               \
    X(pa_threaded_mainloop_signal)            \
    X(pa_threaded_mainloop_start)             \
    X(pa_threaded_mainloop_stop)              \
    X(pa_threaded_mainloop_unlock)            \
    X(pa_threaded_mainloop_wait)              \
    X(pa_timeval_add)

// One pointer per listed function, typed from the library's own header, so a call through the
// table is checked like a direct one. A function must be in the list above before it can be called
// through lib(). The `::` in the macro matters because each member has the same name as the
// function it points to.
struct Library {
#define TESSARINE_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    TESSARINE_PULSE_FUNCTIONS(TESSARINE_PULSE_POINTER)
#undef TESSARINE_PULSE_POINTER
    QString failure;  // why it cannot be used; empty when it can
};

// Loads the table on the first call; the static's initialisation is thread-safe, so concurrent
// first callers wait for one load. The result is kept even when loading fails, so a failure is not
// retried within the process. While `failure` is set some pointers may be null, and nothing may be
// called through them.
const Library& lib() {
    static const Library library = [] {
        Library opened;
        void* handle = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            opened.failure = QString::fromLocal8Bit(::dlerror());
            return opened;
        }
// Looks the function up by its spelled name and records only the first one missing, so the message
// names a single symbol however many are absent.
#define TESSARINE_PULSE_RESOLVE(name)                                          \
    opened.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    if (!opened.name && opened.failure.isEmpty())                              \
        opened.failure = QStringLiteral("libpulse.so.0 has no " #name);
        TESSARINE_PULSE_FUNCTIONS(TESSARINE_PULSE_RESOLVE)
#undef TESSARINE_PULSE_RESOLVE
        return opened;
    }();
    return library;
}

// Calls into the library itself, so it may be used only once Connection::open has found `failure`
// empty.
QString errorText(int code) {
    return QString::fromUtf8(lib().pa_strerror(code));
}

// Holds the loop's lock for a scope; every call into the library from outside the loop's
// thread needs it.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        lib().pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { lib().pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    // Borrowed, not owned: the loop must outlive the lock, which is why the destructors below
    // release the lock before the loop can be freed.
    pa_threaded_mainloop* loop_;
};

// Waits (lock held) until `settled` says the wait is over, the loop being woken by every state
// change and, at the deadline, by a timer of its own. False when the deadline came first.
bool waitUntil(pa_threaded_mainloop* loop, double timeoutSeconds,
               const std::function<bool()>& settled) {
    // Lives on this stack frame and is handed to the timer as its user data, so the timer must be
    // freed before the function returns.
    struct Waker {
        pa_threaded_mainloop* loop;
        bool fired = false;
    } waker{loop};
    // The library's wait has no time limit of its own, so a one-shot timer on the loop provides
    // the wake-up at the deadline. With a timeout of 5 it is set 5,000,000 microseconds ahead.
    pa_mainloop_api* api = lib().pa_threaded_mainloop_get_api(loop);
    timeval when;
    lib().pa_gettimeofday(&when);
    lib().pa_timeval_add(&when, pa_usec_t(timeoutSeconds * 1e6));
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* w = static_cast<Waker*>(userdata);
            w->fired = true;
            lib().pa_threaded_mainloop_signal(w->loop, 0);
        },
        &waker);
    // A second deadline on the monotonic clock, 5000 ms ahead for the same timeout of 5. The timer
    // above follows the wall clock, so this one ends the wait at the next wake-up even if the wall
    // clock was set back meanwhile.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(timeoutSeconds * 1000));
    bool done = false;
    // The condition is tested before the deadline, so a state that arrives together with the timer
    // still counts as success. The loop is needed because any signal on this main loop ends a
    // wait, including one meant for another caller.
    for (;;) {
        if (settled()) {
            done = true;
            break;
        }
        if (waker.fired || std::chrono::steady_clock::now() >= deadline)
            break;
        // Gives up the lock while asleep and holds it again on return; otherwise the loop's thread
        // could not run the callbacks being waited for. Called on the loop's own thread it could
        // never be woken.
        lib().pa_threaded_mainloop_wait(loop);
    }
    api->time_free(timer);
    return done;
}

}  // namespace

// Sorts errors for callers that retry. The time-outs raised by the two open functions carry
// PA_ERR_TIMEOUT and a missing input device PA_ERR_NOENTITY, so both count as transient. A
// terminated connection does not: its Connection never becomes alive again, and a new one has to
// be opened.
bool PulseError::isTransient() const {
    switch (code_) {
        case PA_ERR_TIMEOUT:
        case PA_ERR_BUSY:
        case PA_ERR_NOENTITY:
        case PA_ERR_NOTSUPPORTED:
            return true;
        default:
            return false;
    }
}

// Null gives a null string, so optional fields of the library's structures can be passed
// unchecked. Invalid UTF-8 becomes replacement characters in the conversion, and control
// characters are then dropped rather than replaced: "Mic", a line feed and "1" become "Mic1".
QString cleanProperty(const char* value) {
    if (!value)
        return {};
    QString text = QString::fromUtf8(value);
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

// Reads a property that the client states about itself. "1234" gives 1234; a missing property,
// "abc", "0" and "-5" all give none, the first two because the conversion fails and the others
// because a process id must be positive.
std::optional<qint64> SourceOutputInfo::processId() const {
    bool ok = false;
    const qint64 pid = properties.value(QStringLiteral("application.process.id")).toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

// The state shared between callers and the loop's thread. Its address is given to the library as
// user data, so it must stay put until the callbacks are removed; the unique_ptr in Connection
// ensures that. Apart from `alive`, the changing fields are read and written under the loop's
// lock.
struct Connection::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Atomic because isAlive reads it without the lock. True from the moment the context is ready
    // until it fails or ends.
    std::atomic<bool> alive{false};
    EventHandler onEvent;
    std::function<void()> onLost;
    // Keeps the lost handler to one call, whether the loss is noticed by stateChanged or found
    // afterwards by setLostHandler.
    bool lostReported = false;

    // The context keeps only its latest error, so this must be read under the lock and before
    // another request can replace it.
    int lastError() const {
        return context ? lib().pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
    }

    // Runs on the loop's thread with the lock held, so the handler it calls must not wait for the
    // server.
    static void stateChanged(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const pa_context_state_t state = lib().pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            self->alive = true;
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            // A context that fails before it was ever ready is not reported as lost; open is still
            // waiting then and throws instead. If no handler is set yet, lostReported stays false
            // so that setLostHandler can make up for it.
            const bool wasAlive = self->alive.exchange(false);
            if (wasAlive && !self->lostReported && self->onLost) {
                self->lostReported = true;
                self->onLost();
            }
        }
        // Signalled on every state change, since open waits for the context to settle and await
        // has to notice that `alive` went false.
        lib().pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                      void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->onEvent)
            return;
        Facility facility = Facility::Other;
        // The type holds a facility in its low bits and the kind of change above them; the mask
        // keeps only the facility. A removed source arrives as 0x21 and gives 1, the source
        // facility. Whether the object is new, changed or gone is not passed on, so a handler has
        // to query the server to find out.
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
            case PA_SUBSCRIPTION_EVENT_SOURCE:
                facility = Facility::Source;
                break;
            case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
                facility = Facility::SourceOutput;
                break;
            case PA_SUBSCRIPTION_EVENT_SINK:
                facility = Facility::Sink;
                break;
            case PA_SUBSCRIPTION_EVENT_SERVER:
                facility = Facility::Server;
                break;
            default:
                break;
        }
        self->onEvent(facility, index);
    }

    // Waits (lock held) until `op` is done or the connection died; throws on the latter.
    void await(pa_operation* op, const char* what) {
        // The library returns no operation when it could not even send the request, so the request
        // functions can pass their result here unchecked.
        if (!op)
            throw PulseError(
                QStringLiteral("%1 failed: %2").arg(QLatin1String(what), errorText(lastError())),
                lastError());
        // The state is read again after each wake-up because other callers' signals end the wait
        // too. A reply callback signals before its operation is marked done, but the loop's thread
        // keeps the lock until it has finished with it, so this thread wakes to a finished
        // operation. No time limit applies: an answer or the loss of the connection ends the wait.
        while (lib().pa_operation_get_state(op) == PA_OPERATION_RUNNING && alive) {
            lib().pa_threaded_mainloop_wait(loop);
        }
        const bool done = lib().pa_operation_get_state(op) == PA_OPERATION_DONE;
        // Cancelling makes sure the callback can no longer run. The request functions pass a Reply
        // on their own stack, which is gone once the exception leaves them.
        if (!done)
            lib().pa_operation_cancel(op);
        lib().pa_operation_unref(op);
        if (!done) {
            throw PulseError(
                QStringLiteral("%1 failed: %2").arg(QLatin1String(what), errorText(lastError())),
                lastError());
        }
    }

    void checkAlive() const {
        if (!alive)
            throw PulseError(QStringLiteral("The sound server is not reachable."),
                             PA_ERR_CONNECTIONTERMINATED);
    }
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

// The returned connection is ready for use; every other outcome throws. The shared_ptr is made
// before the loop and the context, so a throw at any later step lets the destructor release
// whatever exists by then.
std::shared_ptr<Connection> Connection::open(const QString& clientName, double timeoutSeconds) {
    // Must stay ahead of every other use of lib() here, as the pointers may be null when loading
    // failed.
    if (const QString& failure = lib().failure; !failure.isEmpty())
        throw PulseError(
            QStringLiteral("The sound server's client library is not available: ") + failure,
            PA_ERR_INTERNAL);
    std::shared_ptr<Connection> connection(new Connection());
    Impl& d = *connection->impl_;
    d.loop = lib().pa_threaded_mainloop_new();
    if (!d.loop)
        throw PulseError(QStringLiteral("Could not start the sound-server client."),
                         PA_ERR_INTERNAL);
    pa_proplist* props = lib().pa_proplist_new();
    lib().pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tessarine");
    lib().pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "tessarine");
    d.context = lib().pa_context_new_with_proplist(lib().pa_threaded_mainloop_get_api(d.loop),
                                                   clientName.toUtf8().constData(), props);
    // The context has its own copy of the properties, so the list is freed at once, before the
    // null check, and no path leaks it.
    lib().pa_proplist_free(props);
    if (!d.context)
        throw PulseError(QStringLiteral("Could not start the sound-server client."),
                         PA_ERR_INTERNAL);
    // Set before connecting so that no state change goes unseen. The loop's thread does not run
    // yet, which is why these calls need no lock.
    lib().pa_context_set_state_callback(d.context, &Impl::stateChanged, &d);
    // PA_CONTEXT_NOAUTOSPAWN keeps the library from starting a sound server when none is running;
    // the connection fails instead.
    if (lib().pa_context_connect(d.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw PulseError(QStringLiteral("Could not connect to the sound server: %1")
                             .arg(errorText(d.lastError())),
                         d.lastError());
    }
    if (lib().pa_threaded_mainloop_start(d.loop) < 0) {
        throw PulseError(QStringLiteral("Could not start the sound-server client."),
                         PA_ERR_INTERNAL);
    }
    // Declared after `connection`, so when something below throws, the lock is released first and
    // the destructor can then stop the loop.
    LoopLock lock(d.loop);
    const bool settled = waitUntil(d.loop, timeoutSeconds, [&] {
        const pa_context_state_t state = lib().pa_context_get_state(d.context);
        return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED ||
               state == PA_CONTEXT_TERMINATED;
    });
    if (!settled)
        throw PulseError(QStringLiteral("The sound server did not answer in time."),
                         PA_ERR_TIMEOUT);
    if (lib().pa_context_get_state(d.context) != PA_CONTEXT_READY) {
        throw PulseError(QStringLiteral("Could not connect to the sound server: %1")
                             .arg(errorText(d.lastError())),
                         d.lastError());
    }
    return connection;
}

// Takes down in a fixed order whatever open managed to build: handlers, context connection,
// thread, context, loop. It joins the loop's thread, so the last reference must not be dropped on
// that thread, for instance inside a handler.
Connection::~Connection() {
    Impl& d = *impl_;
    if (d.loop) {
        {
            // With the handlers and callbacks cleared under the lock, disconnecting cannot call
            // back into an owner that is itself being destroyed.
            LoopLock lock(d.loop);
            d.onEvent = nullptr;
            d.onLost = nullptr;
            if (d.context) {
                lib().pa_context_set_state_callback(d.context, nullptr, nullptr);
                lib().pa_context_set_subscribe_callback(d.context, nullptr, nullptr);
                lib().pa_context_disconnect(d.context);
            }
        }
        // The lock's scope has to end before this line. Stopping waits for the loop's thread to
        // finish, and that thread needs the lock to do so.
        lib().pa_threaded_mainloop_stop(d.loop);
    }
    // The context uses the loop's API, so it is released before the loop is freed. No lock is
    // needed any more because the thread has ended.
    if (d.context)
        lib().pa_context_unref(d.context);
    if (d.loop)
        lib().pa_threaded_mainloop_free(d.loop);
}

bool Connection::isAlive() const {
    return impl_->alive;
}

// Shows the pattern of the requests below: lock, check the connection, send, and let await sleep
// until the callback has filled the Reply. The library's structure is valid only during the
// callback, so the values are copied into strings of our own. If the server sends no information
// both names stay empty.
ServerInfo Connection::serverInfo() {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    struct Reply {
        Impl* d;
        ServerInfo info;
    } reply{&d, {}};
    d.await(lib().pa_context_get_server_info(
                d.context,
                [](pa_context*, const pa_server_info* info, void* userdata) {
                    auto* r = static_cast<Reply*>(userdata);
                    if (info) {
                        r->info.defaultSinkName = cleanProperty(info->default_sink_name);
                        r->info.defaultSourceName = cleanProperty(info->default_source_name);
                    }
                    lib().pa_threaded_mainloop_signal(r->d->loop, 0);
                },
                &reply),
            "Reading the sound server's defaults");
    return reply.info;
}

namespace {
SourceInfo toSourceInfo(const pa_source_info& i) {
    SourceInfo info;
    info.index = i.index;
    info.name = cleanProperty(i.name);
    info.description = cleanProperty(i.description);
    // An ordinary input belongs to no sink and has the invalid index here; any other value marks
    // the monitor of an output.
    info.isMonitor = i.monitor_of_sink != PA_INVALID_INDEX;
    info.channels = i.sample_spec.channels;
    info.rate = i.sample_spec.rate;
    info.running = i.state == PA_SOURCE_RUNNING;
    info.suspended = i.state == PA_SOURCE_SUSPENDED;
    return info;
}
}  // namespace

// The callback runs once per source with `eol` 0 and a last time with a non-zero `eol` and no
// source. For three devices that makes four calls, and only the fourth signals, so the caller is
// not woken for each entry.
std::vector<SourceInfo> Connection::sources() {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    struct Reply {
        Impl* d;
        std::vector<SourceInfo> list;
    } reply{&d, {}};
    d.await(lib().pa_context_get_source_info_list(
                d.context,
                [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                    auto* r = static_cast<Reply*>(userdata);
                    if (eol == 0 && info)
                        r->list.push_back(toSourceInfo(*info));
                    if (eol != 0)
                        lib().pa_threaded_mainloop_signal(r->d->loop, 0);
                },
                &reply),
            "Listing the input devices");
    return reply.list;
}

// The name may be a real one or a server alias such as the default source; the returned name is
// the one the server reports. For an unknown name the callback gets a negative `eol` and no
// source, so `info` stays empty and none is returned.
std::optional<SourceInfo> Connection::source(const QString& name) {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    struct Reply {
        Impl* d;
        std::optional<SourceInfo> info;
    } reply{&d, {}};
    const QByteArray utf8 = name.toUtf8();
    pa_operation* op = lib().pa_context_get_source_info_by_name(
        d.context, utf8.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (eol == 0 && info)
                r->info = toSourceInfo(*info);
            if (eol != 0)
                lib().pa_threaded_mainloop_signal(r->d->loop, 0);
        },
        &reply);
    // Tells a lost connection, which is passed on to the caller, from a lookup that failed while
    // the server is still there, which counts as an absent source.
    try {
        d.await(op, "Reading an input device");
    } catch (const PulseError&) {
        if (!d.alive)
            throw;
        return std::nullopt;  // no such source
    }
    return reply.info;
}

std::vector<SinkInfo> Connection::sinks() {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    struct Reply {
        Impl* d;
        std::vector<SinkInfo> list;
    } reply{&d, {}};
    d.await(
        lib().pa_context_get_sink_info_list(
            d.context,
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto* r = static_cast<Reply*>(userdata);
                if (eol == 0 && info) {
                    // Filled by position, so the order must match the fields of SinkInfo. Three
                    // strings stand side by side there, and swapping two would still compile.
                    r->list.push_back({info->index, cleanProperty(info->name),
                                       cleanProperty(info->monitor_source_name),
                                       cleanProperty(info->description), info->sample_spec.rate});
                }
                if (eol != 0)
                    lib().pa_threaded_mainloop_signal(r->d->loop, 0);
            },
            &reply),
        "Listing the output devices");
    return reply.list;
}

std::vector<SourceOutputInfo> Connection::sourceOutputs() {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    struct Reply {
        Impl* d;
        std::vector<SourceOutputInfo> list;
    } reply{&d, {}};
    d.await(
        lib().pa_context_get_source_output_info_list(
            d.context,
            [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                auto* r = static_cast<Reply*>(userdata);
                if (eol == 0 && info) {
                    SourceOutputInfo out;
                    out.index = info->index;
                    out.sourceIndex = info->source;
                    out.corked = info->corked != 0;
                    void* state = nullptr;
                    // `state` is the library's cursor: it starts null and is moved on by each call
                    // until no key is left. A property whose value is not text yields null, which
                    // cleanProperty turns into an empty value, so the key is still listed.
                    while (const char* key = lib().pa_proplist_iterate(info->proplist, &state)) {
                        out.properties.insert(
                            cleanProperty(key),
                            cleanProperty(lib().pa_proplist_gets(info->proplist, key)));
                    }
                    r->list.push_back(std::move(out));
                }
                if (eol != 0)
                    lib().pa_threaded_mainloop_signal(r->d->loop, 0);
            },
            &reply),
        "Listing the recording clients");
    return reply.list;
}

// `streamIndex` is a source output's index, not a source's. The request can fail in two ways:
// await throws when it could not be completed, and a completed request the server refused is seen
// in `ok`.
void Connection::moveSourceOutput(uint32_t streamIndex, const QString& sourceName) {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    struct Reply {
        Impl* d;
        bool ok = false;
    } reply{&d};
    const QByteArray utf8 = sourceName.toUtf8();
    d.await(lib().pa_context_move_source_output_by_name(
                d.context, streamIndex, utf8.constData(),
                [](pa_context*, int success, void* userdata) {
                    auto* r = static_cast<Reply*>(userdata);
                    r->ok = success != 0;
                    lib().pa_threaded_mainloop_signal(r->d->loop, 0);
                },
                &reply),
            "Switching the input device");
    if (!reply.ok) {
        throw PulseError(
            QStringLiteral("Could not switch to %1: %2").arg(sourceName, errorText(d.lastError())),
            d.lastError());
    }
}

// A later call replaces the handler; there is one per connection. Handler and callback are in
// place before the request goes out, so an event that follows right after the server accepts it is
// not missed.
void Connection::subscribe(EventHandler handler) {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.checkAlive();
    d.onEvent = std::move(handler);
    lib().pa_context_set_subscribe_callback(d.context, &Impl::event, &d);
    struct Reply {
        Impl* d;
        bool ok = false;
    } reply{&d};
    d.await(lib().pa_context_subscribe(
                d.context,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE |
                                       PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                       PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                [](pa_context*, int success, void* userdata) {
                    auto* r = static_cast<Reply*>(userdata);
                    r->ok = success != 0;
                    lib().pa_threaded_mainloop_signal(r->d->loop, 0);
                },
                &reply),
            "Listening to the sound server");
    if (!reply.ok) {
        throw PulseError(QStringLiteral("Listening to the sound server failed: %1")
                             .arg(errorText(d.lastError())),
                         d.lastError());
    }
}

// If the connection was lost before a handler was set, the handler is called right here, on the
// calling thread and with the lock held. Without this, a loss between open and this call would go
// unreported.
void Connection::setLostHandler(std::function<void()> handler) {
    Impl& d = *impl_;
    LoopLock lock(d.loop);
    d.onLost = std::move(handler);
    if (!d.alive && !d.lostReported && d.onLost) {
        d.lostReported = true;
        d.onLost();
    }
}

// ---------------------------------------------------------------------------------------------

struct RecordStream::State {
    Connection::Impl* connection = nullptr;
    RecordStream* owner = nullptr;
    pa_stream* stream = nullptr;
    uint32_t bytesPerFrame = 0;
    DataHandler onData;
    std::function<void(const QString&)> onFailed;
    bool failedReported = false;
    // Set once the stream has run. Failures before that are thrown by RecordStream::open, so the
    // failed handler gets only those of a running stream.
    bool ready = false;

    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        const pa_stream_state_t state = lib().pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            self->ready = true;
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready &&
            !self->failedReported && self->onFailed) {
            self->failedReported = true;
            self->onFailed(errorText(self->connection->lastError()));
        }
        lib().pa_threaded_mainloop_signal(self->connection->loop, 0);
    }

    // Runs on the loop's thread and drains everything queued. The samples belong to the library
    // until the drop, so a handler that wants to keep them must copy them. Bytes become frames by
    // division: 32768 bytes of stereo float at 8 bytes a frame are 4096 frames.
    static void readable(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes mean the queue is empty, and then there is nothing to drop.
            if (lib().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // Null data with a non-zero size is a gap in the recording. The handler does not hear
            // of it, but it must still be dropped, or the next peek would return the same gap for
            // ever.
            if (data && self->onData) {
                self->onData(static_cast<const float*>(data),
                             uint32_t(bytes / self->bytesPerFrame));
            }
            lib().pa_stream_drop(stream);
        }
    }

    static void overflowed(pa_stream*, void* userdata) {
        // Only a count that other threads read, with no other data depending on it, so relaxed
        // ordering is enough.
        static_cast<State*>(userdata)->owner->overflows_.fetch_add(1, std::memory_order_relaxed);
    }
};

// Looks up the source, settles the format, then creates the stream and waits for it to run. The
// lookup takes the loop's lock and waits by itself, so it is done before the lock is taken here.
std::unique_ptr<RecordStream> RecordStream::open(std::shared_ptr<Connection> connection,
                                                 const Options& options, DataHandler onData,
                                                 double timeoutSeconds) {
    Connection::Impl& d = connection->impl();
    const QString requested =
        options.sourceName.isEmpty() ? QStringLiteral("@DEFAULT_SOURCE@") : options.sourceName;
    // The source's own format: recorded as it comes, never resampled or downmixed.
    const std::optional<SourceInfo> source = connection->source(requested);
    if (!source) {
        throw PulseError(QStringLiteral("The input device %1 is not available.").arg(requested),
                         PA_ERR_NOENTITY);
    }
    if (source->channels == 0 || source->channels > maxAudioChannels || source->rate == 0) {
        throw PulseError(
            QStringLiteral("The input device %1 has no usable format.").arg(source->name),
            PA_ERR_INTERNAL);
    }

    std::unique_ptr<RecordStream> self(new RecordStream());
    self->connection_ = connection;
    self->state_ = std::make_unique<State>();
    State& s = *self->state_;
    s.connection = &d;
    s.owner = self.get();
    s.onData = std::move(onData);
    // A format in the options takes the place of the source's rate and channels. The byte size per
    // frame, the sample spec and the format reported to the caller all come from these two values,
    // so they always agree.
    const uint32_t rate = options.format ? uint32_t(options.format->sampleRate) : source->rate;
    const uint32_t channels = options.format ? options.format->channelCount : source->channels;
    self->format_ = interleavedFloatFormat(rate, channels);
    s.bytesPerFrame = channels * 4;

    LoopLock lock(d.loop);
    d.checkAlive();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, uint8_t(channels)};
    pa_channel_map map;
    lib().pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    s.stream = lib().pa_stream_new(d.context, options.streamName.toUtf8().constData(), &spec, &map);
    if (!s.stream) {
        throw PulseError(
            QStringLiteral("Could not open a recording stream: %1").arg(errorText(d.lastError())),
            d.lastError());
    }
    lib().pa_stream_set_state_callback(s.stream, &State::stateChanged, &s);
    lib().pa_stream_set_read_callback(s.stream, &State::readable, &s);
    lib().pa_stream_set_overflow_callback(s.stream, &State::overflowed, &s);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // The fragment size is given in bytes: 4096 stereo frames are 4096 * 8 = 32768 bytes, about 85
    // ms at 48 kHz. The value -1 leaves a field to the server, and the three set together below
    // matter only for playback.
    attr.fragsize = options.fragmentFrames * s.bytesPerFrame;
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // Uses the name the server returned, not the requested one, so a request for the default
    // source is tied to the actual device found above.
    const QByteArray device = source->name.toUtf8();
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (lib().pa_stream_connect_record(s.stream, device.constData(), &attr, flags) < 0) {
        const int code = d.lastError();
        lib().pa_stream_unref(s.stream);
        // Null tells the destructor, which runs as the exception leaves, that there is no stream
        // left to release. The error code is read first because releasing the stream may change
        // it.
        s.stream = nullptr;
        throw PulseError(QStringLiteral("Could not start recording from %1: %2")
                             .arg(source->name, errorText(code)),
                         code);
    }
    // Also ends when the connection dies, so a lost server is reported at once instead of after
    // the full timeout.
    const bool settled = waitUntil(d.loop, timeoutSeconds, [&] {
        const pa_stream_state_t state = lib().pa_stream_get_state(s.stream);
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
               state == PA_STREAM_TERMINATED || !d.alive;
    });
    if (!settled || lib().pa_stream_get_state(s.stream) != PA_STREAM_READY) {
        // A time-out is ours and leaves no error in the context, so it gets its own code, which
        // isTransient then recognises.
        const int code = settled ? d.lastError() : PA_ERR_TIMEOUT;
        lib().pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        lib().pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        lib().pa_stream_disconnect(s.stream);
        lib().pa_stream_unref(s.stream);
        s.stream = nullptr;
        throw PulseError(QStringLiteral("Could not start recording from %1: %2")
                             .arg(source->name, errorText(code)),
                         code);
    }
    self->index_ = lib().pa_stream_get_index(s.stream);
    const char* name = lib().pa_stream_get_device_name(s.stream);
    self->sourceName_ = name ? cleanProperty(name) : source->name;
    return self;
}

// Returns early when open threw before or after having a stream. Otherwise the callbacks are
// removed under the lock before the stream is let go, so none can reach the State that is about to
// be freed. The lock ends with this body, before the members and perhaps the last reference to the
// connection are destroyed.
RecordStream::~RecordStream() {
    if (!state_ || !state_->stream)
        return;
    Connection::Impl& d = connection_->impl();
    LoopLock lock(d.loop);
    State& s = *state_;
    lib().pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    lib().pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    lib().pa_stream_set_overflow_callback(s.stream, nullptr, nullptr);
    if (lib().pa_stream_get_state(s.stream) == PA_STREAM_READY)
        lib().pa_stream_disconnect(s.stream);
    lib().pa_stream_unref(s.stream);
    s.stream = nullptr;
}

// The name changes only after the server has agreed; if the move throws, sourceName still gives
// the old source. It waits for the server, so it must not be called from the data handler.
void RecordStream::moveTo(const QString& sourceName) {
    connection_->moveSourceOutput(index_, sourceName);
    sourceName_ = sourceName;
}

void RecordStream::setFailedHandler(std::function<void(const QString&)> handler) {
    Connection::Impl& d = connection_->impl();
    // stateChanged reads the handler on the loop's thread, so it is replaced under the lock.
    LoopLock lock(d.loop);
    state_->onFailed = std::move(handler);
}

}  // namespace tessarine::pulse
