#pragma once

// The mark an archive carries while it is written under its hidden name. What a killed write
// left behind is told from a user's file of the same name by this mark, never by the name
// alone.

namespace vantorel::platform {

/// Marks the open file `fd` as an archive being written. False when the file system keeps no
/// such mark; what a killed write then leaves stays where it is.
[[nodiscard]] bool set_writing_mark(int fd);

/// True when the open file `fd` carries the mark.
[[nodiscard]] bool has_writing_mark(int fd);

/// Takes the mark off the open file `fd`, so the finished archive carries nothing of its
/// writing. A file without it is left as it is.
void clear_writing_mark(int fd);

}  // namespace vantorel::platform
