/*
 * Gets an application's icon as base64 PNG text. It first tries the on-disk cache. Otherwise it
 * draws the icon on the main thread and waits for the result on a blocking thread. The two threads
 * are linked by a one-shot channel: IconSender and IconReceiver share one IconChannelState. The
 * sender sets the message once, and the receiver waits until that message arrives, the sender is
 * gone, or the time limit passes. A drawn PNG is stored in the cache before the reply goes out.
 */
#include "icons/icons.h"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "apps/icon.h"
#include "lib/json_writer.h"
#include "lib/runtime.h"
#include "platform/env.h"
#include "platform/words.h"

namespace vantorel::app::icons {

// The outer optional of message stays empty until something is sent. An empty inner optional means
// the sender reported that no icon was drawn.
struct IconChannelState {
    // Guards the three fields below.
    std::mutex mutex;
    std::condition_variable changed;
    /// Set once by the sender: the PNG bytes or nothing.
    std::optional<std::optional<std::string>> message;
    // Set by the sender's destructor, so a sender dropped without sending wakes the waiter at
    // once.
    bool sender_gone = false;
    // Once the receiver is gone, later sends store nothing.
    bool receiver_gone = false;
};

struct IconWaitAccess {
    // Lets wait_for_icon reach the receiver's state_.
    static IconChannelState& state(IconReceiver& receiver) { return *receiver.state_; }
};

IconSender::IconSender(std::shared_ptr<IconChannelState> state) : state_(std::move(state)) {}

IconSender::~IconSender() {
    // A moved-from sender holds a null state_ and must not mark the shared channel.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
    state_->changed.notify_all();
}

void IconSender::send(std::optional<std::string> png) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // Only the first send counts. A second send, or one made after the receiver is gone, is
    // ignored.
    if (state_->receiver_gone || state_->message) return;
    state_->message = std::move(png);
    state_->changed.notify_all();
}

IconReceiver::IconReceiver(std::shared_ptr<IconChannelState> state) : state_(std::move(state)) {}

IconReceiver::~IconReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
}

std::pair<IconSender, IconReceiver> icon_reply() {
    auto state = std::make_shared<IconChannelState>();
    return {IconSender(state), IconReceiver(state)};
}

// The receiver is taken by value, so it is destroyed on return and sets receiver_gone. With a
// limit of 200 ms and a draw that sends nothing at 50 ms, the wait ends at 50 ms with EmptyReply.
// A sender destroyed without sending ends it at once with Timeout.
IconWait wait_for_icon(IconReceiver receiver, std::chrono::milliseconds limit) {
    IconChannelState& state = IconWaitAccess::state(receiver);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(state.mutex);
    state.changed.wait_until(lock, deadline,
                             [&] { return state.message.has_value() || state.sender_gone; });
    // The message is checked first, so one sent before the sender left still counts.
    if (!state.message) return Timeout{};
    if (!*state.message) return EmptyReply{};
    return std::move(**state.message);
}

void draw_icon_on_main_thread(const std::string& path, IconSender sender) {
    sender.send(apps::draw_app_icon(path));
}

namespace {

/// Runs `wait_for_icon` on a blocking thread and hands its outcome (or the text of the wait's
/// own failure) to `then`, on that thread.
void icon_job(Runtime& runtime, IconReceiver receiver, std::chrono::milliseconds limit,
              std::function<void(std::expected<IconWait, std::string>)> then) {
    // The task number is taken before spawning, so the failure text can name the task.
    const std::uint64_t task_number = runtime.next_task_number();
    // The closure reaches the receiver through a shared pointer and moves it out only when the
    // wait runs.
    auto held = std::make_shared<IconReceiver>(std::move(receiver));
    runtime.spawn_blocking([held, limit, then = std::move(then), task_number] {
        // Every path below replaces this empty error before then is called.
        std::expected<IconWait, std::string> outcome = std::unexpected(std::string());
        try {
            outcome = wait_for_icon(std::move(*held), limit);
        } catch (const std::exception& e) {
            outcome = std::unexpected(
                fmt::format("task {} panicked with message {}", task_number, e.what()));
        } catch (...) {
            outcome = std::unexpected(fmt::format("task {} panicked", task_number));
        }
        then(std::move(outcome));
    });
}

}  // namespace

void answer_app_icon(const Ctx& ctx, std::string path, std::chrono::milliseconds limit) {
    // A path that fails the check is refused before the cache is read or anything is drawn.
    if (auto checked = apps::check_icon_path(path); !checked) {
        ctx->reply_error(checked.error());
        return;
    }
    // Without a cache path the icon is neither read from the cache nor stored in it.
    auto cache_file = apps::icon_cache_path(platform::home_or_no_home(), path);
    if (cache_file) {
        // Whatever the file holds is served: a file is only ever renamed into place whole.
        if (const auto cached = apps::read_cached_icon(*cache_file)) {
            ctx->reply_ok(json_string(apps::base64_encode(*cached)));
            return;
        }
    }
    // A copy of the main thread's handle is taken here; when there is none the icon cannot be
    // drawn at all.
    const std::shared_ptr<MainThread> main_thread = ctx->state().main_thread;
    if (!main_thread) {
        ctx->reply_error({CommandErrorKind::Io, "There is no main thread to draw on"});
        return;
    }
    auto [sender, receiver] = icon_reply();
    auto held = std::make_shared<IconSender>(std::move(sender));
    // If posting fails, its error text is the reply, and the sender dies with held.
    if (auto posted =
            main_thread->post([path, held] { draw_icon_on_main_thread(path, std::move(*held)); });
        !posted) {
        ctx->reply_error({CommandErrorKind::Io, posted.error()});
        return;
    }
    // Only the closure on the main thread may keep the sending end: when the loop drops it
    // unrun, the wait ends at once instead of at its limit.
    held.reset();
    // Only the receiving end reaches the waiting thread, and the reply is sent from that thread.
    icon_job(
        ctx->runtime(), std::move(receiver), limit,
        [ctx, cache_file = std::move(cache_file)](std::expected<IconWait, std::string> outcome) {
            if (!outcome) {
                ctx->reply_error({CommandErrorKind::Io, outcome.error()});
                return;
            }
            // A PNG is cached, when a cache path exists, and then answered as base64. EmptyReply
            // means the draw produced nothing. Any other outcome is the wait running past its
            // limit.
            if (auto* png = std::get_if<std::string>(&*outcome)) {
                if (cache_file) apps::store_cached_icon(*cache_file, *png);
                ctx->reply_ok(json_string(apps::base64_encode(*png)));
            } else if (std::holds_alternative<EmptyReply>(*outcome)) {
                ctx->reply_error(
                    {CommandErrorKind::Io, std::string(platform::words().icon_not_drawn)});
            } else {
                ctx->reply_error({CommandErrorKind::Io, "Drawing the icon took too long"});
            }
        });
}

}  // namespace vantorel::app::icons
