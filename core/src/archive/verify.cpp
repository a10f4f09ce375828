#include "archive/verify.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/workers.h"
#include "base/fd.h"
#include "base/text.h"

namespace vantorel::archive {
namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 20;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

CommandError from_zip_error(zip_error_t* error) {
    const int system =
        zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    return zip_reader_error(zip_error_code_zip(error), system);
}

Result<Archive> open_archive(const std::string& path, int flags) {
    // Opened by descriptor so that an archive that cannot be opened reads as the system says.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(CommandError::from_io(path, errno));
    zip_error_t error;
    zip_error_init(&error);
    FILE* stream = ::fdopen(fd.get(), "rb");
    if (stream == nullptr) return std::unexpected(CommandError::from_io(path, errno));
    (void)fd.release();  // the stream owns the descriptor now
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (source == nullptr) {
        std::fclose(stream);
        CommandError failure = from_zip_error(&error);
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    zip_t* archive = zip_open_from_source(source, flags | ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        CommandError failure = from_zip_error(&error);
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    zip_error_fini(&error);
    return Archive(archive);
}

struct BlockResult {
    std::optional<std::pair<std::uint64_t, CommandError>> failure;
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

Result<void> verify_zip(const std::string& path, std::uint64_t expected_entries,
                        std::uint64_t source_bytes, const ProgressHandle& progress) {
    const Archive archive = TRY(open_archive(path, ZIP_CHECKCONS));
    const zip_int64_t found = zip_get_num_entries(archive.get(), 0);
    if (found < 0 || static_cast<std::uint64_t>(found) != expected_entries)
        return std::unexpected(CommandError{
            CommandErrorKind::Io, fmt::format("The archive holds {} entries instead of {}",
                                              std::max<zip_int64_t>(found, 0), expected_entries)});
    const auto count = static_cast<std::uint64_t>(found);

    // One reader per thread of the pool (a reader is not to be shared between threads); each
    // takes the next entry in directory order, so progress moves through the directory in
    // order and a large entry does not hold back a whole block of others.
    const std::uint64_t workers =
        std::clamp<std::uint64_t>(worker_count(), 1, std::max<std::uint64_t>(count, 1));
    std::vector<BlockResult> results(workers);
    std::atomic<std::uint64_t> next_index{0};
    std::atomic<std::uint64_t> bytes_read{0};
    std::atomic<bool> stop{false};
    // Opening reads every entry's time through mktime, which sets the process's time-zone state
    // again each time, under a lock of the C library that the thread checker cannot see: the
    // readers open one at a time (each reads the directory once either way).
    std::mutex opening;

    const auto work = [&](std::size_t worker) {
        BlockResult& result = results[worker];
        auto reader = [&] {
            const std::scoped_lock guard(opening);
            return open_archive(path, 0);
        }();
        if (!reader) {
            result.failure.emplace(0, reader.error());
            stop = true;
            return;
        }
        std::vector<std::uint8_t> buffer(kReadPiece);
        for (;;) {
            const std::uint64_t index = next_index.fetch_add(1);
            if (index >= count || stop.load(std::memory_order_relaxed)) return;
            if (auto cancelled = progress.check_cancelled(); !cancelled) {
                result.failure.emplace(index, cancelled.error());
                stop = true;
                return;
            }
            const char* raw_name = zip_get_name(reader->get(), index, ZIP_FL_ENC_RAW);
            const std::string name = lossy_utf8(raw_name != nullptr ? raw_name : "");
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes(reader->get(), index, 0, &system, &attributes);
            const bool is_link =
                system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000u) == 0120000u;
            auto failed = [&](CommandError error) {
                result.failure.emplace(
                    index,
                    CommandError{CommandErrorKind::Io,
                                 fmt::format("{} did not verify ({}); the archive was removed",
                                             name, error.message)});
                stop = true;
            };
            Entry entry(zip_fopen_index(reader->get(), index, 0));
            if (!entry) {
                result.failure.emplace(index, from_zip_error(zip_get_error(reader->get())));
                stop = true;
                return;
            }
            for (;;) {
                // A long entry is read a MiB at a time: a cancel, or another reader's failure,
                // ends it between two pieces.
                if (stop.load(std::memory_order_relaxed)) return;
                if (auto cancelled = progress.check_cancelled(); !cancelled) {
                    result.failure.emplace(index, cancelled.error());
                    stop = true;
                    return;
                }
                const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    failed(from_zip_error(zip_file_get_error(entry.get())));
                    return;
                }
                if (n == 0) break;
                if (!is_link) {
                    const std::uint64_t so_far =
                        bytes_read.fetch_add(static_cast<std::uint64_t>(n)) +
                        static_cast<std::uint64_t>(n);
                    progress.update({.phase = "verifying",
                                     .done = so_far,
                                     .total = source_bytes,
                                     .bytes = so_far,
                                     .current = name});
                }
            }
        }
    };
    // The readers wait only on the archive file, which this program has just written.
    if (start_workers(static_cast<std::size_t>(workers), work).empty())
        return std::unexpected(CommandError::from_io("archive", EAGAIN));

    // The first failure in directory order.
    const BlockResult* first = nullptr;
    for (const BlockResult& result : results) {
        if (result.failure && (first == nullptr || result.failure->first < first->failure->first))
            first = &result;
    }
    if (first != nullptr) return std::unexpected(first->failure->second);
    return ok();
}

}  // namespace vantorel::archive
