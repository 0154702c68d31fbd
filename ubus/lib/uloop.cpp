/* The event loop: one epoll instance, a self-pipe that turns signals into loop work, a sorted
 * list of one-shot timeouts, child process watchers, timerfd-based intervals and signal
 * watchers. Everything runs on the caller's thread; signal handlers only record the signal
 * and write a byte to the pipe.
 *
 * Ownership: every struct handed to the loop belongs to the caller. The loop links it into its
 * lists (or into epoll) and never frees it; a caller must delete/cancel before freeing. */

#include "libubox/uloop.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

bool uloop_cancelled = false;
bool uloop_handle_sigchld = true;
uloop_fd_handler uloop_fd_set_cb = nullptr;

namespace
{

constexpr int max_events_per_wait = 10;

/* ------------------------------------------------------------------------------------------
 * Time: microseconds on the monotonic clock. Public structs carry deadlines as timevals. */

int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

/* The monotonic clock as the public structs carry it (microseconds truncated). */
timeval now_timeval()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval tv{};
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = suseconds_t(ts.tv_nsec / 1000);
    return tv;
}

int64_t to_us(const timeval &tv)
{
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

/* Rounds up, so a wait never ends just before a deadline and spins for the last microseconds. */
int64_t us_to_ms_ceil(int64_t us)
{
    return us > 0 ? (us + 999) / 1000 : us / 1000;
}

int clamp_to_int(int64_t v)
{
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

/* ------------------------------------------------------------------------------------------
 * Loop state. */

int epoll_fd = -1;
int run_depth = 0;
/* Set when SIGINT/SIGTERM ends the loop; every nesting level unwinds until the outermost run
 * returns it, even if an intermediate caller restores uloop_cancelled. */
int exit_signal = 0;

/* The last epoll_wait result. Events are dispatched one per iteration; deleting an fd clears
 * its entries so a callback can free another fd that is still waiting in the batch. */
struct EventBatch {
    epoll_event events[max_events_per_wait];
    int count = 0;
    int next = 0;

    bool has_pending()
    {
        while (next < count && events[next].data.ptr == nullptr) ++next;
        return next < count;
    }

    void forget(const uloop_fd *fd)
    {
        for (int i = next; i < count; ++i)
            if (events[i].data.ptr == fd) events[i].data.ptr = nullptr;
    }

    void clear() { count = next = 0; }
};
EventBatch batch;

/* An fd callback in progress. Edge-triggered events that arrive for the same fd from a nested
 * run are held here and delivered once the running callback has returned, instead of
 * re-entering it; level-triggered fds keep reporting and are delivered re-entrantly. */
struct ActiveFdCallback {
    uloop_fd *fd;
    uint32_t deferred = 0;
    ActiveFdCallback *outer;

    explicit ActiveFdCallback(uloop_fd *u);
    ~ActiveFdCallback();
    ActiveFdCallback(const ActiveFdCallback &) = delete;
    ActiveFdCallback &operator=(const ActiveFdCallback &) = delete;
};
ActiveFdCallback *active_fd_callbacks = nullptr;

ActiveFdCallback::ActiveFdCallback(uloop_fd *u) : fd(u), outer(active_fd_callbacks)
{
    active_fd_callbacks = this;
}

ActiveFdCallback::~ActiveFdCallback()
{
    active_fd_callbacks = outer;
}

/* Timeouts: `armed` is sorted by deadline (equal deadlines in arming order). At the start of
 * an iteration the expired prefix moves to `due`, which is drained from the front; anything
 * armed by a callback lands in `armed` and waits for the next iteration. A nested run started
 * from a timeout callback keeps draining `due`. */
LIST_HEAD(armed_timeouts);
LIST_HEAD(due_timeouts);

LIST_HEAD(watched_processes);
bool reap_requested = false;

LIST_HEAD(signal_watchers);

/* ------------------------------------------------------------------------------------------
 * Signals. The handler marks the signal and wakes epoll through the self-pipe. */

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

std::atomic<bool> signal_raised[NSIG];
std::atomic<bool> any_signal_raised{false};
/* Set by the handler itself: children are reaped right after the due timeouts of the next
 * iteration, before the wake pipe's turn comes among the ready descriptors. */
std::atomic<bool> child_exited{false};
std::atomic<int> wake_write_fd{-1};
int wake_read_fd = -1;
uloop_fd wake_fd_watch{};

void on_signal(int signo)
{
    const int saved_errno = errno;
    if (signo > 0 && signo < NSIG) signal_raised[signo].store(true);
    if (signo == SIGCHLD) child_exited.store(true);
    any_signal_raised.store(true);
    const int fd = wake_write_fd.load();
    if (fd >= 0) {
        const char byte = char(signo);
        [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

/* Per-signal bookkeeping: our handler is installed while the loop itself owns the signal
 * (uloop_init took it over from the default) or while any watcher exists. */
struct SignalSlot {
    struct sigaction before = {};
    bool installed = false;
    bool owned_by_loop = false;
    unsigned watchers = 0;
};
SignalSlot signal_slots[NSIG];

bool sigpipe_ignored_by_loop = false;
struct sigaction sigpipe_before = {};

bool is_default(const struct sigaction &sa)
{
    return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL;
}

/* The disposition the process had before the loop touched the signal. */
bool default_before_loop(int signo)
{
    SignalSlot &slot = signal_slots[signo];
    if (slot.installed) return is_default(slot.before);
    struct sigaction cur = {};
    if (sigaction(signo, nullptr, &cur) < 0) return false;
    return is_default(cur);
}

bool install_handler(int signo)
{
    SignalSlot &slot = signal_slots[signo];
    if (slot.installed) return true;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (signo == SIGCHLD) sa.sa_flags |= SA_NOCLDSTOP;
    if (sigaction(signo, &sa, &slot.before) < 0) return false;
    slot.installed = true;
    return true;
}

void release_handler_if_unused(int signo)
{
    SignalSlot &slot = signal_slots[signo];
    if (!slot.installed || slot.owned_by_loop || slot.watchers > 0) return;
    sigaction(signo, &slot.before, nullptr);
    slot.installed = false;
}

constexpr int loop_signals[] = {SIGINT, SIGTERM, SIGCHLD};

void take_loop_signals()
{
    for (int signo : loop_signals) {
        SignalSlot &slot = signal_slots[signo];
        if (slot.owned_by_loop || !default_before_loop(signo)) continue;
        if (install_handler(signo)) slot.owned_by_loop = true;
    }
    struct sigaction cur = {};
    if (!sigpipe_ignored_by_loop && !signal_slots[SIGPIPE].installed &&
        sigaction(SIGPIPE, nullptr, &cur) == 0 && is_default(cur)) {
        struct sigaction ign = {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        if (sigaction(SIGPIPE, &ign, &sigpipe_before) == 0) sigpipe_ignored_by_loop = true;
    }
}

void release_loop_signals()
{
    for (int signo : loop_signals) {
        signal_slots[signo].owned_by_loop = false;
        release_handler_if_unused(signo);
    }
    if (sigpipe_ignored_by_loop) {
        sigaction(SIGPIPE, &sigpipe_before, nullptr);
        sigpipe_ignored_by_loop = false;
    }
}

bool open_wake_pipe()
{
    if (wake_read_fd >= 0) return true;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0) return false;
    wake_read_fd = fds[0];
    wake_write_fd.store(fds[1]);
    return true;
}

void close_wake_pipe()
{
    const int wr = wake_write_fd.exchange(-1);
    if (wr >= 0) close(wr);
    if (wake_read_fd >= 0) close(wake_read_fd);
    wake_read_fd = -1;
}

void drain_wake_pipe()
{
    char buf[64];
    while (wake_read_fd >= 0) {
        const ssize_t n = read(wake_read_fd, buf, sizeof(buf));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

/* Calls every watcher of `signo` once. Watchers are moved to a private list first, so a
 * callback may delete any watcher (including ones not yet called) or add new ones. */
bool call_signal_watchers(int signo)
{
    LIST_HEAD(to_call);
    list_head *pos, *tmp;
    list_for_each_safe(pos, tmp, &signal_watchers)
    {
        if (list_entry(pos, uloop_signal, list)->signo == signo) list_move_tail(pos, &to_call);
    }
    const bool any = !list_empty(&to_call);
    while (!list_empty(&to_call)) {
        uloop_signal *s = list_first_entry(&to_call, uloop_signal, list);
        list_move_tail(&s->list, &signal_watchers);
        if (s->cb) s->cb(s);
    }
    return any;
}

void dispatch_signal(int signo)
{
    if (signo == SIGCHLD) reap_requested = true;
    if (call_signal_watchers(signo)) return;
    if ((signo == SIGINT || signo == SIGTERM) && signal_slots[signo].owned_by_loop) {
        exit_signal = signo;
        uloop_cancelled = true;
    }
}

/* ------------------------------------------------------------------------------------------
 * Child processes. */

void notify_exit(pid_t pid, int status)
{
    /* Search afresh for every watcher: each callback may change the list. */
    for (;;) {
        uloop_process *found = nullptr;
        uloop_process *p;
        list_for_each_entry(p, &watched_processes, list)
        {
            if (p->pid == pid) {
                found = p;
                break;
            }
        }
        if (!found) return;
        list_del(&found->list);
        found->pending = false;
        if (found->cb) found->cb(found, status);
    }
}

void reap_children()
{
    if (child_exited.exchange(false)) reap_requested = true;
    if (!reap_requested) return;
    reap_requested = false;

    if (uloop_handle_sigchld) {
        /* Reap every exited child, watched or not, so none stays a zombie. */
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid < 0 && errno == EINTR) continue;
            if (pid <= 0) return;
            notify_exit(pid, status);
        }
    }

    /* Only our own watchers: other children are left for whoever else waits for them. */
    bool reaped;
    do {
        reaped = false;
        uloop_process *p;
        list_for_each_entry(p, &watched_processes, list)
        {
            int status = 0;
            if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
                notify_exit(p->pid, status);
                reaped = true;
                break;
            }
        }
    } while (reaped);
}

/* The wake pipe's callback. Exited children are left for the next iteration's reaping. */
void on_wake_pipe(uloop_fd *, unsigned int)
{
    drain_wake_pipe();
    if (!any_signal_raised.exchange(false)) return;
    for (int signo = 1; signo < NSIG; ++signo)
        if (signal_raised[signo].exchange(false)) dispatch_signal(signo);
}

/* ------------------------------------------------------------------------------------------
 * Timeouts. */

void cancel_all(list_head *list)
{
    while (!list_empty(list)) {
        uloop_timeout *t = list_first_entry(list, uloop_timeout, list);
        list_del(&t->list);
        t->pending = false;
    }
}

void fire_timeouts()
{
    const int64_t now = now_us();
    while (!list_empty(&armed_timeouts)) {
        uloop_timeout *t = list_first_entry(&armed_timeouts, uloop_timeout, list);
        if (to_us(t->time) > now) break;
        list_move_tail(&t->list, &due_timeouts);
    }
    while (!list_empty(&due_timeouts)) {
        uloop_timeout *t = list_first_entry(&due_timeouts, uloop_timeout, list);
        list_del(&t->list);
        t->pending = false;
        if (t->cb) t->cb(t);
    }
}

/* ------------------------------------------------------------------------------------------
 * File descriptors. */

uint32_t epoll_interest(unsigned int flags)
{
    uint32_t ev = 0;
    if (flags & ULOOP_READ) ev |= EPOLLIN | EPOLLRDHUP;
    if (flags & ULOOP_WRITE) ev |= EPOLLOUT;
    if (flags & ULOOP_EDGE_TRIGGER) ev |= EPOLLET;
    return ev;
}

/* `eof` means the peer shut down its sending side (EPOLLRDHUP, stream sockets only); a
 * hangup or error (EPOLLHUP/EPOLLERR, e.g. a pipe whose writer closed) sets `error` alone.
 * READ is reported only while there is data (or a socket's end of stream) to read, so a pipe
 * that hangs up empty calls back with no event bits. */
void deliver(uloop_fd *u, uint32_t ev)
{
    unsigned int events = 0;
    if (ev & EPOLLIN) events |= ULOOP_READ;
    if (ev & EPOLLOUT) events |= ULOOP_WRITE;
    events &= u->flags & ULOOP_EVENT_MASK;

    const bool shut_down = ev & EPOLLRDHUP;
    const bool failed = ev & (EPOLLERR | EPOLLHUP);
    if (failed) {
        u->error = true;
        if (!(u->flags & ULOOP_ERROR_CB)) uloop_fd_delete(u);
    }
    if (shut_down) u->eof = true;
    if ((events || shut_down || failed) && u->cb) u->cb(u, events);
}

void handle_fd_event(uloop_fd *u, uint32_t ev)
{
    if (u->flags & ULOOP_EDGE_TRIGGER) {
        for (ActiveFdCallback *a = active_fd_callbacks; a; a = a->outer) {
            if (a->fd == u) {
                a->deferred |= ev;
                return;
            }
        }
    }
    ActiveFdCallback active(u);
    for (;;) {
        deliver(u, ev);
        /* A deleted fd may already be freed: it is not touched again. */
        if (!active.fd || !active.deferred) break;
        ev = active.deferred;
        active.deferred = 0;
    }
}

void wait_and_dispatch_one(int wait_ms)
{
    if (!batch.has_pending()) {
        batch.clear();
        const int n = epoll_wait(epoll_fd, batch.events, max_events_per_wait, wait_ms);
        if (n <= 0) return; /* timeout, or EINTR: the signal is handled next iteration */
        batch.count = n;
        if (!batch.has_pending()) return;
    }
    const epoll_event ev = batch.events[batch.next++];
    handle_fd_event(static_cast<uloop_fd *>(ev.data.ptr), ev.events);
}

bool stop_requested()
{
    return uloop_cancelled || exit_signal != 0;
}

struct RunDepth {
    RunDepth() { ++run_depth; }
    ~RunDepth() { --run_depth; }
    RunDepth(const RunDepth &) = delete;
    RunDepth &operator=(const RunDepth &) = delete;
};

/* ------------------------------------------------------------------------------------------
 * Intervals: a timerfd per armed interval, watched like any other fd. */

void on_interval_fd(uloop_fd *u, unsigned int)
{
    auto *timer = reinterpret_cast<uloop_interval *>(reinterpret_cast<char *>(u) -
                                                     offsetof(uloop_interval, priv));
    uint64_t expirations = 0;
    if (read(u->fd, &expirations, sizeof(expirations)) != ssize_t(sizeof(expirations))) return;
    timer->expirations += expirations;
    if (timer->cb) timer->cb(timer);
}

} // namespace

/* ------------------------------------------------------------------------------------------
 * Public API. */

int uloop_init(void)
{
    if (epoll_fd >= 0) return 0;
    if (!open_wake_pipe()) return -1;
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return -1;

    wake_fd_watch = uloop_fd{};
    wake_fd_watch.cb = on_wake_pipe;
    wake_fd_watch.fd = wake_read_fd;
    if (uloop_fd_add(&wake_fd_watch, ULOOP_READ) < 0) {
        close(epoll_fd);
        epoll_fd = -1;
        return -1;
    }
    take_loop_signals();
    return 0;
}

void uloop_done(void)
{
    while (!list_empty(&signal_watchers))
        uloop_signal_delete(list_first_entry(&signal_watchers, uloop_signal, list));
    release_loop_signals();

    if (epoll_fd >= 0) {
        uloop_fd_delete(&wake_fd_watch);
        close(epoll_fd);
        epoll_fd = -1;
    }
    close_wake_pipe();
    batch.clear();

    cancel_all(&armed_timeouts);
    cancel_all(&due_timeouts);
    while (!list_empty(&watched_processes))
        uloop_process_delete(list_first_entry(&watched_processes, uloop_process, list));
    reap_requested = false;

    for (auto &raised : signal_raised) raised.store(false);
    any_signal_raised.store(false);
    child_exited.store(false);
}

int uloop_run_timeout(int timeout)
{
    if (epoll_fd < 0 && uloop_init() < 0) return -1;

    const bool outermost = run_depth == 0;
    if (outermost) exit_signal = 0;
    RunDepth depth;
    uloop_cancelled = false;

    /* As in the reference loop, each iteration fires the due timeouts and reaps exited
     * children first; every other signal (SIGINT/SIGTERM, watched signals) is dispatched when
     * the wake pipe's turn comes among the ready descriptors, so one raised before the run
     * is handled after the first timeouts and the descriptors that were ready before it. */
    while (!stop_requested()) {
        fire_timeouts();
        reap_children();
        if (stop_requested()) break;

        int wait_ms = uloop_get_next_timeout();
        if (timeout >= 0 && (wait_ms < 0 || wait_ms > timeout)) wait_ms = timeout;
        wait_and_dispatch_one(wait_ms);

        if (timeout >= 0) break;
    }

    const int status = exit_signal;
    if (outermost) exit_signal = 0;
    return status;
}

bool uloop_cancelling(void)
{
    return run_depth > 0 && stop_requested();
}

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
    if (!(flags & ULOOP_EVENT_MASK)) return uloop_fd_delete(sock);
    if (epoll_fd < 0) {
        errno = EBADF;
        return -1;
    }

    if (!sock->registered && !(flags & ULOOP_BLOCKING)) {
        const int fl = fcntl(sock->fd, F_GETFL);
        if (fl < 0 || fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK) < 0) return -1;
    }

    epoll_event ev{};
    ev.events = epoll_interest(flags);
    ev.data.ptr = sock;
    int rc = epoll_ctl(epoll_fd, sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock->fd, &ev);
    /* Registered with an epoll instance that uloop_done() has since closed. */
    if (rc < 0 && sock->registered && errno == ENOENT)
        rc = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, sock->fd, &ev);
    if (rc < 0) return -1;

    sock->flags = uint8_t(flags);
    sock->registered = true;
    sock->eof = false;
    sock->error = false;
    if (uloop_fd_set_cb)
        uloop_fd_set_cb(sock, flags);
    return 0;
}

int uloop_fd_delete(struct uloop_fd *sock)
{
    batch.forget(sock);
    for (ActiveFdCallback *a = active_fd_callbacks; a; a = a->outer)
        if (a->fd == sock) a->fd = nullptr;

    if (!sock->registered) return 0;
    if (uloop_fd_set_cb) uloop_fd_set_cb(sock, 0);
    sock->registered = false;
    sock->flags = 0;
    if (epoll_fd < 0) return 0;
    /* An fd closed before its deletion has already left the epoll set. */
    if (epoll_ctl(epoll_fd, EPOLL_CTL_DEL, sock->fd, nullptr) < 0 && errno != EBADF &&
        errno != ENOENT)
        return -1;
    return 0;
}

int uloop_get_next_timeout(void)
{
    if (!list_empty(&due_timeouts)) return 0;
    if (list_empty(&armed_timeouts)) return -1;
    const uloop_timeout *first = list_first_entry(&armed_timeouts, uloop_timeout, list);
    const int64_t ms = us_to_ms_ceil(to_us(first->time) - now_us());
    return ms < 0 ? 0 : clamp_to_int(ms);
}

int uloop_timeout_add(struct uloop_timeout *timeout)
{
    if (timeout->pending) return -1;

    /* Walk back from the latest deadline: new timeouts usually go at or near the end. */
    const int64_t deadline = to_us(timeout->time);
    list_head *after = armed_timeouts.prev;
    while (after != &armed_timeouts &&
           to_us(list_entry(after, uloop_timeout, list)->time) > deadline)
        after = after->prev;
    list_add(&timeout->list, after);
    timeout->pending = true;
    return 0;
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
    if (timeout->pending) uloop_timeout_cancel(timeout);
    /* The deadline is written field by field as the reference loop does (a microsecond part
     * of exactly one second, or a negative one for negative msecs, is kept), because
     * uloop_timeout_remaining64 reads the fields, not the instant they stand for. */
    timeval &tv = timeout->time;
    tv = now_timeval();
    tv.tv_sec += msecs / 1000;
    tv.tv_usec += (msecs % 1000) * 1000;
    if (tv.tv_usec > 1000000) {
        tv.tv_sec++;
        tv.tv_usec -= 1000000;
    }
    return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
    if (!timeout->pending) return -1;
    list_del(&timeout->list);
    timeout->pending = false;
    return 0;
}

int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout)
{
    if (!timeout->pending) return -1;
    /* Whole seconds and the microsecond difference converted separately, the latter
     * truncated toward zero: neither the floor nor the ceiling of the exact difference. */
    const timeval now = now_timeval();
    return int64_t(timeout->time.tv_sec - now.tv_sec) * 1000 +
           int64_t(timeout->time.tv_usec - now.tv_usec) / 1000;
}

int uloop_timeout_remaining(struct uloop_timeout *timeout)
{
    if (!timeout->pending) return -1;
    return clamp_to_int(uloop_timeout_remaining64(timeout));
}

int uloop_process_add(struct uloop_process *p)
{
    if (p->pending) return -1;
    list_add_tail(&p->list, &watched_processes);
    p->pending = true;
    /* The child may already have exited before it was watched. */
    reap_requested = true;
    return 0;
}

int uloop_process_delete(struct uloop_process *p)
{
    if (!p->pending) return -1;
    list_del(&p->list);
    p->pending = false;
    return 0;
}

int uloop_interval_set(struct uloop_interval *timer, unsigned int msecs)
{
    if (msecs == 0) {
        errno = EINVAL;
        return -1;
    }
    uloop_fd &ufd = timer->priv.ufd;
    const bool fresh = !ufd.registered;
    if (fresh) {
        ufd = uloop_fd{};
        ufd.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (ufd.fd < 0) return -1;
        ufd.cb = on_interval_fd;
    }

    itimerspec spec{};
    spec.it_interval.tv_sec = time_t(msecs / 1000);
    spec.it_interval.tv_nsec = long(msecs % 1000) * 1000000;
    spec.it_value = spec.it_interval;
    /* Re-adding is harmless for a registered fd and re-attaches it after uloop_done/init. */
    if (timerfd_settime(ufd.fd, 0, &spec, nullptr) < 0 || uloop_fd_add(&ufd, ULOOP_READ) < 0) {
        if (fresh) {
            close(ufd.fd);
            ufd.fd = -1;
        }
        return -1;
    }
    timer->expirations = 0;
    return 0;
}

int uloop_interval_cancel(struct uloop_interval *timer)
{
    uloop_fd &ufd = timer->priv.ufd;
    if (!ufd.registered) return -1;
    uloop_fd_delete(&ufd);
    close(ufd.fd);
    ufd.fd = -1;
    return 0;
}

int64_t uloop_interval_remaining(struct uloop_interval *timer)
{
    const uloop_fd &ufd = timer->priv.ufd;
    if (!ufd.registered) return -1;
    itimerspec spec{};
    if (timerfd_gettime(ufd.fd, &spec) < 0) return -1;
    return us_to_ms_ceil(int64_t(spec.it_value.tv_sec) * 1000000 + spec.it_value.tv_nsec / 1000);
}

int uloop_signal_add(struct uloop_signal *s)
{
    if (s->pending) return 0;
    const int signo = s->signo;
    if (signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP) {
        errno = EINVAL;
        return -1;
    }
    if (!open_wake_pipe() || !install_handler(signo)) return -1;

    SignalSlot &slot = signal_slots[signo];
    s->orig = slot.before;
    ++slot.watchers;
    list_add_tail(&s->list, &signal_watchers);
    s->pending = true;
    return 0;
}

int uloop_signal_delete(struct uloop_signal *s)
{
    if (!s->pending) return -1;
    list_del(&s->list);
    s->pending = false;
    --signal_slots[s->signo].watchers;
    release_handler_if_unused(s->signo);
    return 0;
}
