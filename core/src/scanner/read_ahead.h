#pragma once

// Read-ahead for folder reads on a cold cache. A folder read that waits on the disk keeps one
// of the scan pool's few threads idle; once reads are seen waiting, the reader hands the
// entries it finds and the subfolders of folders with many of them to a set of read-ahead
// threads, which list the subfolders and, only where the walk cannot put many status reads in
// flight itself through an io_uring ring, read their entries' status, discarding it, so that
// the disk has many reads in flight and the walk later finds them cached (with a ring, each
// status is read once, by the walk). The read-ahead works only while a walk runs, reads only
// what a walk handed it (subfolders the walk will enter), follows no links, and nothing is
// posted while reads come from the cache, so a warm walk pays two clock reads per folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::scanner {

/// Held by every walk while it runs: the read-ahead works only while one does, and drops what
/// waits when the last one ends.
class ReadAheadWalk {
public:
    ReadAheadWalk();
    ~ReadAheadWalk();
    ReadAheadWalk(const ReadAheadWalk&) = delete;
    ReadAheadWalk& operator=(const ReadAheadWalk&) = delete;
};

/// Listings at least this long have their entries' status read ahead too.
inline constexpr std::size_t kReadAheadStatEntries = 16;

/// Tells the read-ahead how long a folder read (or one batch of a long listing) took: reads
/// that wait on the disk turn it on for a while (and start its threads the first time).
void note_folder_read(std::uint64_t elapsed_ns, std::size_t entries);

/// Whether the read-ahead is on now (reads wait on the disk).
[[nodiscard]] bool read_ahead_wanted();

/// A folder's subfolders are listed ahead only beyond this many: the scan pool's most threads.
/// The walk's workers enter that many at once themselves, so the read-ahead gets no lead on
/// them, and listing them too doubled the work on trees of small, narrow folders.
inline constexpr std::size_t kReadAheadListAbove = 8;

/// Whether a folder's `subfolders` should be posted to be listed ahead now.
[[nodiscard]] bool list_ahead_wanted(std::size_t subfolders);

/// Queues entries of the open folder `folder_fd`, read relative to a descriptor of its own
/// (nothing when none can be made), in listing order, taking turns with the other folders
/// queued. `list`: each name is a subfolder, listed and its entries' status read; otherwise
/// only each name's status is read (entries the walk is about to read itself).
void post_read_ahead_entries(int folder_fd, std::vector<std::string> names, bool list);

/// When folder reads come from the disk: reads that took long and made the thread read blocks
/// from the disk, many of them in a short window, and a fair share of all entries read in that
/// window. A cached tree in which a few inodes were evicted reads a handful of entries from the
/// disk among thousands from the cache: that does not make it a cold walk. Not thread-safe:
/// the read-ahead calls it under its lock.
class SlowReadWindow {
public:
    /// Every folder read (or batch of a long listing), `from_disk` whether its thread read
    /// blocks from the disk meanwhile. True when the reads seen make the walk a cold one.
    bool note(std::uint64_t now_ns, std::uint64_t elapsed_ns, std::size_t entries, bool from_disk);
    /// Whether a read of this length is slow enough to ask the system about the disk.
    [[nodiscard]] static bool slow(std::uint64_t elapsed_ns, std::size_t entries);

private:
    std::uint64_t window_start_ = 0;
    std::uint64_t slow_entries_ = 0;
    std::uint64_t all_entries_ = 0;
};

/// Which slow reads made their own thread read blocks from the disk, from the thread's running
/// count of blocks read. Asking for the count costs a system call, so it is asked only at the
/// end of the thread's first read, of slow reads and of the few reads after a slow one. A slow
/// read is judged by the blocks read since the end of the thread's previous read only: after a
/// spell of reads not counted, the blocks since the last count may come from any read in it
/// (an evicted inode met long ago), so that read only takes the count and the reads after it
/// are judged. A thread's first read is judged by everything the thread read before it. One
/// per thread.
class DiskReadAttribution {
public:
    /// Whether the block count is wanted at the end of a read (`slow` whether it was).
    [[nodiscard]] bool wants_count(bool slow) const {
        return slow || asked_ahead_ > 0 || !counted_;
    }
    /// With the count (`blocks`, as wanted): whether this read was slow and read blocks from
    /// the disk.
    bool note(bool slow, long blocks);

private:
    long last_blocks_ = 0;
    /// Reads still to come whose count is asked (each then follows a counted read).
    unsigned asked_ahead_ = 0;
    bool counted_ = false;
};

/// Test seam: turns the read-ahead on (for an hour) or off now, whatever the reads took.
void force_read_ahead_for_testing(bool on);

/// Folders read ahead since the process started (for tests and the benchmark).
[[nodiscard]] std::uint64_t folders_read_ahead();

/// Entries whose status the read-ahead was asked to read since the process started (for
/// tests): folders listed ahead do not count, their entries' status read without a ring does.
[[nodiscard]] std::uint64_t statuses_asked_ahead();

}  // namespace vantorel::scanner
