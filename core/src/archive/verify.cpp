#include "archive/verify.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/workers.h"
#include "archive/zip_records.h"
#include "base/fd.h"
#include "base/text.h"
#include "fsutil/descent.h"

namespace vantorel::archive {
namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 20;
// Entries read from the directory and not yet read back, at most: the names they carry are
// all the reader holds of the directory at once, whatever the archive's size.
constexpr std::size_t kEntriesAhead = 64;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kZip64LocatorBytes = 20;

std::uint16_t u16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
}
std::uint64_t u64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(u32(at)) | (static_cast<std::uint64_t>(u32(at + 4)) << 32);
}

CommandError reader_error(int code) {
    return zip_reader_error(code, 0);
}

// Reads exactly `size` bytes at `offset`; a file that ends before is not a whole archive.
Result<void> read_at(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::pread(fd, into + have, size - have, static_cast<off_t>(offset + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(zip_reader_error(ZIP_ER_READ, errno));
        if (n == 0) return std::unexpected(reader_error(ZIP_ER_EOF));
        have += static_cast<std::size_t>(n);
    }
    return ok();
}

// Where the central directory lies and how many entries it says it holds.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Finds the end record at the end of the file (behind a comment of up to 65,535 bytes) and,
// where it points there, the ZIP64 end record.
Result<Directory> read_end(int fd, std::uint64_t file_size) {
    const std::uint64_t tail_size =
        std::min<std::uint64_t>(file_size, kEndRecordBytes + kMax16 + kZip64LocatorBytes);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    TRY(read_at(fd, tail.data(), tail.size(), file_size - tail_size));
    if (tail.size() < kEndRecordBytes) return std::unexpected(reader_error(ZIP_ER_NOZIP));
    std::optional<std::size_t> end;
    for (std::size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
        if (u32(&tail[at]) == kEndSignature &&
            at + kEndRecordBytes + u16(&tail[at + 20]) == tail.size()) {
            end = at;
            break;
        }
    }
    if (!end) return std::unexpected(reader_error(ZIP_ER_NOZIP));
    const std::uint8_t* record = &tail[*end];
    Directory directory{u16(record + 10), u32(record + 16), u32(record + 12)};
    const bool needs_zip64 =
        directory.entries == kMax16 || directory.offset == kMax32 || directory.size == kMax32;
    if (*end >= kZip64LocatorBytes && u32(record - kZip64LocatorBytes) == kZip64LocatorSignature) {
        const std::uint64_t zip64_at = u64(record - kZip64LocatorBytes + 8);
        std::uint8_t zip64[kZip64EndBytes];
        TRY(read_at(fd, zip64, sizeof zip64, zip64_at));
        if (u32(zip64) != kZip64EndSignature) return std::unexpected(reader_error(ZIP_ER_INCONS));
        directory = {u64(zip64 + 32), u64(zip64 + 48), u64(zip64 + 40)};
    } else if (needs_zip64) {
        return std::unexpected(reader_error(ZIP_ER_INCONS));
    }
    if (directory.offset > file_size || directory.size > file_size - directory.offset)
        return std::unexpected(reader_error(ZIP_ER_INCONS));
    return directory;
}

// One entry as the writer wrote it, its records found as written.
struct Entry {
    std::uint64_t index = 0;
    std::string name;
    ZipEntryHeader header;
    bool is_link = false;
};

CommandError invalid_archive(std::string_view what) {
    return {CommandErrorKind::Io, fmt::format("invalid Zip archive: {}", what)};
}

// Reads the central directory in order, one record at a time, through a buffer of its own.
class DirectoryReader {
public:
    DirectoryReader(int fd, const Directory& directory)
        : fd_(fd), at_(directory.offset), end_(directory.offset + directory.size) {}

    // Reads the next `record.size()` bytes of the directory into `into`; they must be
    // `record`.
    Result<bool> next_is(const std::vector<std::uint8_t>& record, std::vector<std::uint8_t>& into) {
        into.resize(record.size());
        TRY(take(into.data(), into.size()));
        return into == record;
    }

    // Whether the records read take the whole directory.
    [[nodiscard]] bool at_end() const { return at_ == end_ && buffered_ == used_; }

private:
    Result<void> take(std::uint8_t* into, std::size_t size) {
        while (size > 0) {
            if (used_ == buffered_) {
                const std::uint64_t left = end_ - at_;
                if (left == 0) return std::unexpected(reader_error(ZIP_ER_INCONS));
                buffered_ = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadPiece));
                used_ = 0;
                TRY(read_at(fd_, buffer_.get(), buffered_, at_));
                at_ += buffered_;
            }
            const std::size_t n = std::min(size, buffered_ - used_);
            std::memcpy(into, buffer_.get() + used_, n);
            into += n;
            used_ += n;
            size -= n;
        }
        return ok();
    }

    int fd_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::unique_ptr<std::uint8_t[]> buffer_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
    std::size_t buffered_ = 0;
    std::size_t used_ = 0;
};

// Where an entry's data begins: after its local header, which must hold exactly what was
// written.
Result<std::uint64_t> data_offset(int fd, const Entry& entry, std::vector<std::uint8_t>& expected,
                                  std::vector<std::uint8_t>& found) {
    expected.clear();
    append_local_header(expected, entry.name, entry.header);
    found.resize(expected.size());
    TRY(read_at(fd, found.data(), found.size(), entry.header.local_offset));
    if (found != expected) return std::unexpected(invalid_archive("Invalid local file header"));
    return entry.header.local_offset + expected.size();
}

struct InflateEnd {
    void operator()(z_stream* z) const { inflateEnd(z); }
};

// Reads an entry's data to its end, decompressed, a piece at a time; `piece(n)` hears of each
// piece of the entry's own bytes and may stop the reading (false). Fails when the data does not
// decompress, or its length or CRC-32 differs from the directory's.
template <typename OnPiece>
Result<void> read_entry(int fd, const ZipEntryHeader& entry, std::uint64_t offset,
                        std::span<std::uint8_t> in, std::span<std::uint8_t> out, OnPiece&& piece) {
    if (entry.method != kZipMethodStored && entry.method != kZipMethodDeflate)
        return std::unexpected(reader_error(ZIP_ER_COMPNOTSUPP));
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    z_stream stream{};
    std::unique_ptr<z_stream, InflateEnd> inflating;
    if (entry.method == kZipMethodDeflate) {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return std::unexpected(zip_reader_error(ZIP_ER_MEMORY, 0));
        inflating.reset(&stream);
    }
    bool ended = entry.method == kZipMethodStored;
    while (consumed < entry.compressed) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(in.size(), entry.compressed - consumed));
        TRY(read_at(fd, in.data(), n, offset + consumed));
        consumed += n;
        if (entry.method == kZipMethodStored) {
            crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, in.data(), n));
            produced += n;
            if (!piece(n)) return ok();
            continue;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(n);
        // Until the input is used up and the output has room left (else more output waits).
        while (!ended) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // wants more input
            if (status != Z_OK && status != Z_STREAM_END)
                return std::unexpected(reader_error(ZIP_ER_ZLIB));
            const std::size_t made = out.size() - stream.avail_out;
            crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, out.data(), made));
            produced += made;
            ended = status == Z_STREAM_END;
            if (made > 0 && !piece(made)) return ok();
            if (stream.avail_in == 0 && stream.avail_out > 0) break;
        }
        if (ended && (stream.avail_in > 0 || consumed < entry.compressed))
            return std::unexpected(reader_error(ZIP_ER_INCONS));
    }
    if (!ended || produced != entry.size) return std::unexpected(reader_error(ZIP_ER_INCONS));
    if (crc != entry.crc) return std::unexpected(reader_error(ZIP_ER_CRC));
    return ok();
}

// The entries read from the directory, handed to the readers in directory order.
class EntryQueue {
public:
    // Waits for room; false once the work stopped.
    bool push(Entry entry) {
        std::unique_lock guard(lock_);
        room_.wait(guard, [&] { return stopped_ || entries_.size() < kEntriesAhead; });
        if (stopped_) return false;
        entries_.push_back(std::move(entry));
        ready_.notify_one();
        return true;
    }
    // Waits for an entry; none once the directory is done or the work stopped.
    std::optional<Entry> pop() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return stopped_ || closed_ || !entries_.empty(); });
        if (stopped_ || entries_.empty()) return std::nullopt;
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        room_.notify_one();
        return entry;
    }
    void close() {
        const std::scoped_lock guard(lock_);
        closed_ = true;
        ready_.notify_all();
    }
    void stop() {
        const std::scoped_lock guard(lock_);
        stopped_ = true;
        ready_.notify_all();
        room_.notify_all();
    }
    [[nodiscard]] bool stopped() {
        const std::scoped_lock guard(lock_);
        return stopped_;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Entry> entries_;
    bool closed_ = false;
    bool stopped_ = false;
};

// The first failure in directory order.
class FirstFailure {
public:
    void keep(std::uint64_t index, CommandError error) {
        const std::scoped_lock guard(lock_);
        if (!failure_ || index < failure_->first) failure_.emplace(index, std::move(error));
    }
    [[nodiscard]] std::optional<CommandError> take() {
        const std::scoped_lock guard(lock_);
        if (!failure_) return std::nullopt;
        return failure_->second;
    }

private:
    std::mutex lock_;
    std::optional<std::pair<std::uint64_t, CommandError>> failure_;
};

}  // namespace

CommandError zip_reader_error(int code, int system_error) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (system_error != 0) return CommandError::from_io("archive", system_error);
    const auto io = [](std::string message) {
        return CommandError{CommandErrorKind::Io, std::move(message)};
    };
    switch (code) {
        case ZIP_ER_CRC:
            return io("Invalid checksum");
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
        case ZIP_ER_ZLIB:
            return io(fmt::format("invalid Zip archive: {}", text));
        case ZIP_ER_COMPNOTSUPP:
            return io(fmt::format("compression method not supported: {}", text));
        case ZIP_ER_NOENT:
            return io("specified file not found in archive");
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return io("provided password is incorrect");
        default:
            return io(fmt::format("unsupported Zip archive: {}", text));
    }
}

Result<void> verify_zip(const std::string& path, const EntryList& list, const WrittenZip& written,
                        const ProgressHandle& progress) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(CommandError::from_io(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CommandError::from_io(path, errno));
    const auto file_bytes = static_cast<std::uint64_t>(st.st_size);
    const Directory directory = TRY(read_end(fd.get(), file_bytes));
    const std::uint64_t expected_entries = written.entries.size();
    if (directory.entries != expected_entries)
        return std::unexpected(CommandError{
            CommandErrorKind::Io, fmt::format("The archive holds {} entries instead of {}",
                                              directory.entries, expected_entries)});
    // The end records, ZIP64 ones included, as written, and nothing behind them.
    {
        const std::vector<std::uint8_t> end =
            zip_end_records(expected_entries, written.directory_offset, written.directory_bytes);
        if (file_bytes != written.file_bytes || directory.offset != written.directory_offset)
            return std::unexpected(invalid_archive("Invalid end of central directory record"));
        std::vector<std::uint8_t> found(end.size());
        TRY(read_at(fd.get(), found.data(), found.size(), file_bytes - end.size()));
        if (found != end)
            return std::unexpected(invalid_archive("Invalid end of central directory record"));
    }

    // This thread reads the directory a record at a time, each as it was written, and hands
    // each entry on; the readers take them in directory order, find each local header as it
    // was written and read each entry to its end, a large entry holding back no other. No more
    // than `kEntriesAhead` entries wait, so the names held at once stay few however many and
    // however long the archive's names are.
    EntryQueue queue;
    FirstFailure failure;
    std::atomic<std::uint64_t> bytes_read{0};
    // An entry's name is made into text only for a report that can go out.
    fsutil::ReportGate report_gate;
    const std::size_t workers =
        std::clamp<std::uint64_t>(worker_count(), 1, std::max<std::uint64_t>(expected_entries, 1));
    const std::uint64_t source_bytes = list.source_bytes;
    const auto work = [&](std::size_t) {
        // Left as they come: a small entry touches only the pages it needs.
        const auto in = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
        const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
        std::vector<std::uint8_t> expected;
        std::vector<std::uint8_t> found;
        while (auto entry = queue.pop()) {
            const auto stop_with = [&](CommandError error) {
                failure.keep(entry->index, std::move(error));
                queue.stop();
            };
            if (auto cancelled = progress.check_cancelled(); !cancelled) {
                stop_with(cancelled.error());
                return;
            }
            const auto offset = data_offset(fd.get(), *entry, expected, found);
            if (!offset) {
                stop_with(offset.error());
                return;
            }
            std::optional<CommandError> stopped;
            const auto read =
                read_entry(fd.get(), entry->header, *offset, {in.get(), kReadPiece},
                           {out.get(), kReadPiece}, [&](std::size_t n) {
                               // A long entry is read a piece at a time: a cancel, or another
                               // reader's failure, ends it between two pieces.
                               if (auto cancelled = progress.check_cancelled(); !cancelled) {
                                   stopped = cancelled.error();
                                   return false;
                               }
                               if (queue.stopped()) return false;
                               if (!entry->is_link) {
                                   const std::uint64_t so_far = bytes_read.fetch_add(n) + n;
                                   if (report_gate.pass())
                                       progress.update({.phase = "verifying",
                                                        .done = so_far,
                                                        .total = source_bytes,
                                                        .bytes = so_far,
                                                        .current = lossy_utf8(entry->name)});
                               }
                               return true;
                           });
            if (stopped) {
                stop_with(*stopped);
                return;
            }
            if (!read) {
                stop_with(
                    CommandError{CommandErrorKind::Io,
                                 fmt::format("{} did not verify ({}); the archive was removed",
                                             lossy_utf8(entry->name), read.error().message)});
                return;
            }
        }
    };
    {
        // The readers wait only on the archive file, which this program has just written.
        const std::vector<std::jthread> readers = start_workers(workers, work);
        if (readers.empty()) return std::unexpected(CommandError::from_io("archive", EAGAIN));
        DirectoryReader records(fd.get(), directory);
        EntryNames names(list);
        std::vector<std::uint8_t> record;
        std::vector<std::uint8_t> found;
        // Where the next entry's local header must begin: the entries lie one after another
        // from the start of the file up to the directory.
        std::uint64_t next_offset = 0;
        for (std::uint64_t index = 0; index < expected_entries; ++index) {
            Entry entry{.index = index,
                        .name = std::string(names.name(index)),
                        .header = written.entries[index],
                        .is_link = list.entries[index].kind == EntryKind::Symlink};
            record.clear();
            append_central_record(record, entry.name, entry.header);
            auto same = records.next_is(record, found);
            if (same && (!*same || entry.header.local_offset != next_offset))
                same = std::unexpected(invalid_archive("Invalid central directory file header"));
            if (!same) {
                failure.keep(index, same.error());
                queue.stop();
                break;
            }
            next_offset = entry.header.local_offset +
                          zip_local_header_bytes(entry.name.size(), entry.header) +
                          entry.header.compressed;
            if (!queue.push(std::move(entry))) break;
        }
        if (!queue.stopped() && (!records.at_end() || next_offset != written.directory_offset)) {
            failure.keep(expected_entries,
                         invalid_archive("Invalid central directory file header"));
            queue.stop();
        }
        queue.close();
    }
    if (auto failed = failure.take()) return std::unexpected(std::move(*failed));
    return ok();
}

}  // namespace vantorel::archive
