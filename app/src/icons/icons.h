#pragma once

// The `app_icon` command's machinery: a one-message channel from the main thread to a waiting
// blocking thread, the drawing handed to the main thread, and the wait with its time limit.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/command.h"

namespace vantorel::app::icons {

/// How long a call waits for the main thread's drawing.
inline constexpr std::chrono::milliseconds kDrawWait{10'000};

struct IconChannelState;

/// The sending end of `icon_reply`: sends at most one message; dropping it unsent tells the
/// waiting side that none will come.
class IconSender {
public:
    explicit IconSender(std::shared_ptr<IconChannelState> state);
    IconSender(IconSender&&) noexcept = default;
    IconSender& operator=(IconSender&&) noexcept = default;
    ~IconSender();
    /// The PNG bytes, or nothing when drawing failed. Dropped when the receiver has gone.
    void send(std::optional<std::string> png);

private:
    std::shared_ptr<IconChannelState> state_;
};

/// The receiving end of `icon_reply`. Dropping it makes a later message go nowhere.
class IconReceiver {
public:
    explicit IconReceiver(std::shared_ptr<IconChannelState> state);
    IconReceiver(IconReceiver&&) noexcept = default;
    IconReceiver& operator=(IconReceiver&&) noexcept = default;
    ~IconReceiver();

private:
    friend struct IconWaitAccess;
    std::shared_ptr<IconChannelState> state_;
};

/// A new channel.
[[nodiscard]] std::pair<IconSender, IconReceiver> icon_reply();

/// What the wait gives: the PNG bytes, an empty reply (drawing failed) or a timeout.
struct EmptyReply {};
struct Timeout {};
using IconWait = std::variant<std::string, EmptyReply, Timeout>;

/// Receives until `limit` from now. The sender going away without a message counts as a
/// timeout. Consumes the receiver, so a drawing that finishes later is discarded.
[[nodiscard]] IconWait wait_for_icon(IconReceiver receiver, std::chrono::milliseconds limit);

/// Draws the icon of `path` and sends it; runs on the main thread.
void draw_icon_on_main_thread(const std::string& path, IconSender sender);

/// The whole command once its argument is decoded: checks, the cache, the hand-over to the
/// main thread, the wait on a blocking thread (at most `limit`), the cache write and the reply.
void answer_app_icon(const Ctx& ctx, std::string path, std::chrono::milliseconds limit);

}  // namespace vantorel::app::icons
