#include "archive/zip_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/workers.h"
#include "archive/zip_records.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/descent.h"
#include "platform/walk_fds.h"

namespace vantorel::archive {
namespace {

constexpr std::size_t kWindowBytes = 32 * 1024;
constexpr std::size_t kReadStep = std::size_t{1} << 20;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

// ---------------------------------------------------------------------------------------
// Compressors, one set per thread of the pool.

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* compressor_for(int level) {
    thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13> cache;
    auto& slot = cache.at(static_cast<std::size_t>(level));
    if (!slot) slot.reset(libdeflate_alloc_compressor(level));
    return slot.get();
}

// Whole-buffer Deflate of a file that fits one piece.
std::vector<std::uint8_t> deflate_whole(const std::vector<std::uint8_t>& input, int level) {
    libdeflate_compressor* c = compressor_for(level);
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, input.size()));
    const std::size_t n =
        libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
    assert(n > 0);  // the bound always fits
    out.resize(n);
    return out;
}

// One chunk of a longer stream: primed with `dictionary`, ended with a sync flush unless it is
// the last, so that the chunks written one after another form one Deflate stream.
std::vector<std::uint8_t> deflate_chunk(const std::uint8_t* dictionary, std::size_t dict_size,
                                        const std::uint8_t* data, std::size_t size, int level,
                                        bool last) {
    z_stream z{};
    [[maybe_unused]] const int init =
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    assert(init == Z_OK);
    if (dict_size > 0) deflateSetDictionary(&z, dictionary, static_cast<uInt>(dict_size));
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    std::size_t produced = 0;
    for (;;) {
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = out.size() - z.avail_out;
        if (last ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
        out.resize(out.size() * 2);
    }
    deflateEnd(&z);
    out.resize(produced);
    return out;
}

// ---------------------------------------------------------------------------------------
// Reading.

// Reads up to `size` bytes at `offset`, a MiB at a time, reading the cancel flag between
// steps. Never more than asked for: a file that grows while it is read cannot make this hold
// more than its listed length.
Result<std::vector<std::uint8_t>> read_range(int fd, const std::string& path, std::uint64_t offset,
                                             std::size_t size, const ProgressHandle& progress) {
    std::vector<std::uint8_t> data(size);
    std::size_t have = 0;
    while (have < data.size()) {
        TRY(progress.check_cancelled());
        const std::size_t want = std::min(kReadStep, data.size() - have);
        const ssize_t n = ::pread(fd, data.data() + have, want, static_cast<off_t>(offset + have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CommandError::from_io(path, errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    data.resize(have);
    return data;
}

CommandError changed(const std::string& path) {
    return CommandError::io(lossy_utf8(path), "the file changed while it was being archived");
}

// Fails when the file holds anything at `end`, the end of what was listed: it grew while it
// was being archived.
Result<void> check_no_more(int fd, const std::string& path, std::uint64_t end) {
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, &byte, 1, static_cast<off_t>(end));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(CommandError::from_io(path, errno));
        if (n > 0) return std::unexpected(changed(path));
        return ok();
    }
}

// The folder a listed file lies in, open for opening the file.
using SourceFolder = std::shared_ptr<const platform::WalkFd>;

// Opens the listed file `name` of the open folder `folder` (its whole path `path`) for reading.
// The open never waits (a pipe or a device put in the file's place would hold it until a
// writer came), and what was opened must still be a regular file: reading a regular file waits
// only on the storage device, never on another program.
Result<UniqueFd> open_source(const SourceFolder& folder, const std::string& name,
                             const std::string& path) {
    UniqueFd fd(
        ::openat(folder->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        const int error = errno;
        // Gone, or a link in its place: its folder is no longer what was listed.
        if (changed_since_listed(error))
            return std::unexpected(folder_changed_while_archived(
                std::string_view(path).substr(0, path.size() - name.size() - 1), error));
        return std::unexpected(CommandError::from_io(path, error));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CommandError::from_io(path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(changed(path));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(CommandError::from_io(path, errno));
    return fd;
}

// ---------------------------------------------------------------------------------------
// The pieces that travel through the pipeline.

struct Piece {
    std::size_t entry = 0;
    std::uint32_t chunk = 0;
    bool first = true;
    bool last = true;
    bool chunked = false;
    std::uint64_t offset = 0;
    std::size_t planned = 0;
    std::shared_ptr<UniqueFd> file;  // shared by the chunks of one file
    SourceFolder folder;             // the folder a file that is not chunked lies in
    // Results of the parallel stage.
    std::vector<std::uint8_t> output;
    std::uint32_t crc = 0;
    std::uint64_t raw_length = 0;
    // The 32 KiB before `offset` as this chunk saw it, and the 32 KiB before the next chunk's
    // offset as this chunk saw it: a chunked file must not change between its reads, or the
    // joined stream would refer to bytes it never held.
    std::uint32_t window_before = 0;
    std::uint32_t window_after = 0;
    std::optional<CommandError> error;
};

bool stores_file(const ArchiveEntry& entry, Level level) {
    return level == Level::Store || is_stored_extension(entry.leaf);
}

void compress_piece(Piece& piece, const EntryList& list, Level level,
                    const ProgressHandle& progress) {
    const ArchiveEntry& entry = list.entries[piece.entry];
    const std::string path = entry_path(list, piece.entry);
    const bool stored = stores_file(entry, level);
    const int zlevel = deflate_level(level);
    if (!piece.chunked) {
        auto fd = open_source(piece.folder, entry.leaf, path);
        if (!fd) {
            piece.error = fd.error();
            return;
        }
        auto data =
            read_range(fd->get(), path, 0, static_cast<std::size_t>(entry.length), progress);
        if (!data) {
            piece.error = data.error();
            return;
        }
        // A file that shrank is read as it is now; one that grew is no longer what was listed.
        if (data->size() == entry.length) {
            if (auto rest = check_no_more(fd->get(), path, entry.length); !rest) {
                piece.error = rest.error();
                return;
            }
        }
        piece.raw_length = data->size();
        piece.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data->data(), data->size()));
        piece.output = stored ? std::move(*data) : deflate_whole(*data, zlevel);
        return;
    }
    const std::size_t dict =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.offset, kWindowBytes));
    auto data =
        read_range(piece.file->get(), path, piece.offset - dict, dict + piece.planned, progress);
    if (!data) {
        piece.error = data.error();
        return;
    }
    if (piece.last && data->size() == dict + piece.planned) {
        if (auto rest = check_no_more(piece.file->get(), path, piece.offset + piece.planned);
            !rest) {
            piece.error = rest.error();
            return;
        }
    }
    const std::size_t have = data->size();
    const std::size_t body = have > dict ? have - dict : 0;
    const std::uint8_t* start = data->data() + std::min(dict, have);
    piece.window_before =
        static_cast<std::uint32_t>(libdeflate_crc32(0, data->data(), std::min(dict, have)));
    const std::size_t tail = std::min(kWindowBytes, have);
    piece.window_after =
        static_cast<std::uint32_t>(libdeflate_crc32(0, data->data() + have - tail, tail));
    if (!piece.last && body != piece.planned) {
        piece.error = changed(path);
        return;
    }
    piece.raw_length = body;
    piece.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, start, body));
    if (stored)
        piece.output.assign(start, start + body);
    else
        piece.output =
            deflate_chunk(data->data(), std::min(dict, have), start, body, zlevel, piece.last);
}

// ---------------------------------------------------------------------------------------
// The output file.

class Output {
public:
    explicit Output(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }

    [[nodiscard]] std::uint64_t offset() const { return written_ + buffer_.size(); }

    Result<void> append(const std::uint8_t* data, std::size_t size) {
        if (buffer_.size() + size > kWriteBuffer) {
            TRY(flush());
            if (size >= kWriteBuffer) return write_all(data, size, written_, true);
        }
        buffer_.insert(buffer_.end(), data, data + size);
        return ok();
    }
    Result<void> append(const std::vector<std::uint8_t>& bytes) {
        return append(bytes.data(), bytes.size());
    }

    Result<void> flush() {
        if (buffer_.empty()) return ok();
        TRY(write_all(buffer_.data(), buffer_.size(), written_, true));
        buffer_.clear();
        return ok();
    }

    /// Rewrites bytes already written (flushing first).
    Result<void> patch(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
        TRY(flush());
        return write_all(bytes.data(), bytes.size(), at, false);
    }

private:
    Result<void> write_all(const std::uint8_t* data, std::size_t size, std::uint64_t at,
                           bool advance) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(CommandError::from_io("archive", errno));
            }
            done += static_cast<std::size_t>(n);
        }
        if (advance) written_ += size;
        return ok();
    }

    int fd_;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// ---------------------------------------------------------------------------------------
// Records.

std::uint16_t general_flags(std::string_view name, std::uint16_t method, int level) {
    std::uint16_t flags = is_valid_utf8(name) ? kFlagUtf8 : 0;
    if (method == kZipMethodDeflate) {
        if (level >= 8)
            flags |= 2;  // maximum compression
        else if (level <= 1)
            flags |= 6;  // super fast
    }
    return flags;
}

std::vector<std::uint8_t> local_header(std::string_view name, const ZipEntryHeader& h) {
    std::vector<std::uint8_t> out;
    append_local_header(out, name, h);
    return out;
}

std::uint32_t external_attributes(const ArchiveEntry& entry) {
    const std::uint32_t permissions = entry.mode & 0777u;
    switch (entry.kind) {
        case EntryKind::Directory:
            return ((040000u | permissions) << 16) | 0x10u;
        case EntryKind::Symlink:
            return (0120000u | permissions) << 16;
        case EntryKind::File:
            break;
    }
    return (0100000u | permissions) << 16;
}

// ---------------------------------------------------------------------------------------
// The writer's serial side: headers, data and the central directory in list order.

class Writer {
public:
    Writer(int fd, const EntryList& list, Level level, const ProgressHandle& progress)
        : out_(fd), list_(list), level_(level), progress_(progress) {}

    Result<void> take(Piece& piece) {
        const ArchiveEntry& entry = list_.entries[piece.entry];
        if (piece.error) return std::unexpected(*piece.error);
        if (piece.first) {
            current_ = ZipEntryHeader{};
            current_.dos_time = dos_date_time(entry.modified);
            current_.external = external_attributes(entry);
            current_.local_offset = out_.offset();
            if (entry.kind == EntryKind::File && !stores_file(entry, level_))
                current_.method = kZipMethodDeflate;
            name_ = names_.name(piece.entry);
            current_.flags = general_flags(name_, current_.method, deflate_level(level_));
            current_.zip64_local = entry.kind == EntryKind::File && entry.length >= kLargeFileBytes;
            expected_offset_ = 0;
        } else {
            // The joined stream is sound only when this chunk starts where the last one ended
            // and was primed with the bytes that one held.
            if (piece.offset != expected_offset_ || piece.window_before != previous_window_)
                return std::unexpected(changed(entry_path(list_, piece.entry)));
        }
        expected_offset_ = piece.offset + piece.raw_length;
        previous_window_ = piece.window_after;

        if (entry.kind == EntryKind::Symlink) {
            const auto* target = reinterpret_cast<const std::uint8_t*>(entry.link_target.data());
            current_.crc =
                static_cast<std::uint32_t>(libdeflate_crc32(0, target, entry.link_target.size()));
            current_.size = current_.compressed = entry.link_target.size();
            TRY(out_.append(local_header(name_, current_)));
            TRY(out_.append(target, entry.link_target.size()));
        } else if (entry.kind == EntryKind::Directory) {
            TRY(out_.append(local_header(name_, current_)));
        } else if (!piece.chunked) {
            current_.crc = piece.crc;
            current_.size = piece.raw_length;
            current_.compressed = piece.output.size();
            TRY(fits_header(entry));
            TRY(out_.append(local_header(name_, current_)));
            TRY(out_.append(piece.output));
        } else {
            if (piece.first) TRY(out_.append(local_header(name_, current_)));
            current_.crc =
                piece.first ? piece.crc
                            : static_cast<std::uint32_t>(crc32_combine(
                                  current_.crc, piece.crc, static_cast<z_off_t>(piece.raw_length)));
            current_.size += piece.raw_length;
            current_.compressed += piece.output.size();
            TRY(out_.append(piece.output));
            if (piece.last) {
                TRY(fits_header(entry));
                TRY(out_.patch(current_.local_offset, local_header(name_, current_)));
            }
        }

        if (entry.kind == EntryKind::File) {
            bytes_done_ += piece.raw_length;
            // The file's path is made only for a report that can go out.
            if (report_gate_.pass())
                progress_.update({.phase = "writing",
                                  .done = bytes_done_,
                                  .total = list_.source_bytes,
                                  .bytes = bytes_done_,
                                  .current = lossy_utf8(entry_path(list_, piece.entry))});
        }
        if (piece.last) written_.push_back(current_);
        return ok();
    }

    // The central directory, its records made again from the list one at a time (the names
    // of a deep folder's entries together may take far more room than the list), and the end
    // records.
    Result<WrittenZip> finish() {
        WrittenZip written;
        written.directory_offset = out_.offset();
        EntryNames names(list_);
        std::vector<std::uint8_t> record;
        for (std::size_t index = 0; index < written_.size(); ++index) {
            record.clear();
            append_central_record(record, names.name(index), written_[index]);
            TRY(out_.append(record));
        }
        written.directory_bytes = out_.offset() - written.directory_offset;
        TRY(out_.append(
            zip_end_records(written_.size(), written.directory_offset, written.directory_bytes)));
        TRY(out_.flush());
        written.file_bytes = out_.offset();
        written.entries = std::move(written_);
        return written;
    }

private:
    // A header written without ZIP64 sizes has room for 32-bit sizes only; a file that grew
    // past that after it was listed cannot be described.
    Result<void> fits_header(const ArchiveEntry& entry) const {
        if (!current_.zip64_local &&
            (current_.size >= kZipMax32 || current_.compressed >= kZipMax32))
            return std::unexpected(changed(
                entry_path(list_, static_cast<std::size_t>(&entry - list_.entries.data()))));
        return ok();
    }

    Output out_;
    const EntryList& list_;
    Level level_;
    const ProgressHandle& progress_;
    ZipEntryHeader current_;
    std::uint64_t expected_offset_ = 0;
    std::uint32_t previous_window_ = 0;
    std::uint64_t bytes_done_ = 0;
    fsutil::ReportGate report_gate_;
    // The name of the entry being written.
    std::string name_;
    // Each entry written, in list order, for its record in the central directory.
    std::vector<ZipEntryHeader> written_;
    EntryNames names_{list_};
};

}  // namespace

std::uint64_t least_zip_bytes(const EntryList& list, Level level) {
    std::uint64_t bytes = zip_end_bytes(list.entries.size());
    for (const ArchiveEntry& entry : list.entries) {
        bytes += zip_entry_overhead(entry.name_bytes);
        if (entry.kind == EntryKind::Symlink) bytes += entry.link_target.size();
        if (entry.kind == EntryKind::File && stores_file(entry, level)) bytes += entry.length;
    }
    return bytes;
}

std::uint64_t stored_zip_bytes(const EntryList& list) {
    std::uint64_t offset = 0;
    std::uint64_t directory = 0;
    for (const ArchiveEntry& entry : list.entries) {
        ZipEntryHeader header;
        header.zip64_local = entry.kind == EntryKind::File && entry.length >= kLargeFileBytes;
        header.size = entry.kind == EntryKind::File      ? entry.length
                      : entry.kind == EntryKind::Symlink ? entry.link_target.size()
                                                         : 0;
        header.compressed = header.size;
        header.local_offset = offset;
        offset += zip_local_header_bytes(entry.name_bytes, header) + header.compressed;
        directory += zip_central_record_bytes(entry.name_bytes, header);
    }
    return offset + directory + zip_end_records(list.entries.size(), offset, directory).size();
}

Result<WrittenZip> write_zip(int fd, const EntryList& list, Level level,
                             const ProgressHandle& progress) {
    Writer writer(fd, list, level, progress);

    // Everything below is guarded by `lock`. Pieces are numbered in list order as the workers
    // take them; a finished piece waits in slot (number % kMaxPiecesInFlight) until the writer,
    // on the calling thread, takes it in turn. A worker waits for room while
    // kMaxPiecesInFlight pieces are out, the writer for the next piece: both sleep on their
    // condition, never spin.
    std::mutex lock;
    std::condition_variable ready;  // the writer's: a piece finished, or the work ended
    std::condition_variable room;   // the workers': a piece was written, or the work ended
    std::vector<std::unique_ptr<Piece>> slots(kMaxPiecesInFlight);
    std::uint64_t taken = 0;    // pieces handed to workers
    std::uint64_t written = 0;  // pieces the writer has taken in
    bool input_done = false;
    // The first failure; once set, no more pieces are made and the rest are dropped.
    std::optional<CommandError> failure;
    std::atomic<bool> failed{false};
    const auto fail = [&](CommandError error) {  // with `lock` held
        if (!failure) failure = std::move(error);
        failed.store(true, std::memory_order_relaxed);
        ready.notify_all();
        room.notify_all();
    };

    std::size_t next_entry = 0;
    std::uint64_t next_offset = 0;
    std::uint32_t next_chunk = 0;
    std::shared_ptr<UniqueFd> chunked_file;
    // The folders are opened in the order the list was read: the entries of one folder follow
    // one another, so each folder is opened once, when its first entry comes.
    platform::WalkWait wait(progress.cancel_flag().get());
    FolderCursor cursor(list, wait);
    std::uint32_t folder_entry = kNoIndex;
    SourceFolder folder;
    const auto open_folder = [&](std::uint32_t parent) -> Result<SourceFolder> {
        if (parent == folder_entry) return folder;
        folder.reset();
        auto opened = cursor.open(parent);
        if (!opened)
            return std::unexpected(listed_folder_error(entry_path(list, parent), opened.error()));
        folder = std::move(*opened);
        folder_entry = parent;
        return folder;
    };

    // The next piece in list order: one per entry, or one per chunk of a long file. Nothing
    // at the end of the list. Called with `lock` held.
    auto make_piece = [&]() -> Result<std::unique_ptr<Piece>> {
        if (next_entry >= list.entries.size()) return nullptr;
        TRY(progress.check_cancelled());
        const ArchiveEntry& entry = list.entries[next_entry];
        auto piece = std::make_unique<Piece>();
        piece->entry = next_entry;
        if (entry.parent == kNoIndex) {
            ++next_entry;
            return piece;
        }
        const SourceFolder here = TRY(open_folder(entry.parent));
        if (entry.kind == EntryKind::Directory)
            cursor.below(static_cast<std::uint32_t>(next_entry));
        if (entry.kind != EntryKind::File) {
            ++next_entry;
            return piece;
        }
        if (entry.length <= kChunkBytes) {
            piece->folder = here;
            ++next_entry;
            return piece;
        }
        if (next_chunk == 0)
            chunked_file = std::make_shared<UniqueFd>(
                TRY(open_source(here, entry.leaf, entry_path(list, next_entry))));
        piece->chunked = true;
        piece->file = chunked_file;
        piece->chunk = next_chunk;
        piece->first = next_chunk == 0;
        piece->offset = next_offset;
        piece->planned = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunkBytes, entry.length - next_offset));
        next_offset += piece->planned;
        piece->last = next_offset >= entry.length;
        if (piece->last) {
            ++next_entry;
            next_offset = 0;
            next_chunk = 0;
            chunked_file.reset();
        } else {
            ++next_chunk;
        }
        return piece;
    };

    const auto work = [&](std::size_t) {
        for (;;) {
            std::unique_ptr<Piece> piece;
            std::uint64_t number = 0;
            {
                std::unique_lock guard(lock);
                room.wait(guard, [&] {
                    return failure || input_done || taken < written + kMaxPiecesInFlight;
                });
                if (failure || input_done) return;
                auto made = make_piece();
                if (!made) {
                    fail(made.error());
                    return;
                }
                if (!*made) {
                    input_done = true;
                    ready.notify_all();
                    room.notify_all();
                    return;
                }
                piece = std::move(*made);
                number = taken++;
            }
            const ArchiveEntry& entry = list.entries[piece->entry];
            if (entry.kind == EntryKind::File && !failed.load(std::memory_order_relaxed)) {
                try {
                    compress_piece(*piece, list, level, progress);
                } catch (const std::bad_alloc&) {
                    piece->error = CommandError::from_io("archive", ENOMEM);
                }
            }
            {
                const std::scoped_lock guard(lock);
                slots[number % kMaxPiecesInFlight] = std::move(piece);
            }
            ready.notify_one();
        }
    };

    const auto write = [&] {
        for (;;) {
            std::unique_ptr<Piece> piece;
            {
                std::unique_lock guard(lock);
                ready.wait(guard, [&] {
                    return failure || slots[written % kMaxPiecesInFlight] ||
                           (input_done && written == taken);
                });
                if (failure || !slots[written % kMaxPiecesInFlight]) return;
                piece = std::move(slots[written % kMaxPiecesInFlight]);
            }
            auto took = writer.take(*piece);
            const std::scoped_lock guard(lock);
            ++written;
            if (!took) {
                fail(took.error());
                return;
            }
            room.notify_one();
        }
    };

    // The workers read and compress; this thread writes, and waits only for them.
    {
        std::vector<std::jthread> workers = start_workers(worker_count(), work);
        if (workers.empty()) return std::unexpected(CommandError::from_io("archive", EAGAIN));
        write();
    }
    if (failure) return std::unexpected(*failure);
    return writer.finish();
}

}  // namespace vantorel::archive
