#include <optional>
#include <string>

#include "archive/create.h"
#include "archive/names.h"
#include "archive/tree_names.h"
#include "base/text.h"
#include "commands/commands.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "jobs/jobs.h"
#include "lib/json_writer.h"
#include "lib/record.h"
#include "lib/wire.h"

namespace vantorel::app::commands {
namespace {

archive::Level level_of(std::optional<ArchiveLevel> level) {
    switch (level.value_or(ArchiveLevel::Balanced)) {
        case ArchiveLevel::Store:
            return archive::Level::Store;
        case ArchiveLevel::Fast:
            return archive::Level::Fast;
        case ArchiveLevel::Balanced:
            return archive::Level::Balanced;
        case ArchiveLevel::Small:
            return archive::Level::Small;
    }
    return archive::Level::Balanced;
}

// What the folder holds, measured with the scanner on file lengths (every file folded, so the
// tree stays one node per folder), what would be left out, the name the archive would get and
// the space at the destination.
Result<std::string> estimate(const ArchiveEstimateRequest& request,
                             const ProgressHandle& progress) {
    const std::string source = TRY(archive::check_folder_path(request.source));
    const archive::SourceMeasure measure =
        TRY(archive::measure_source(source, request.exclude_rebuildable.value_or(false), progress));
    const scanner::ScanTree& tree = measure.tree;

    const std::string source_name = lossy_utf8(archive::source_top_name(source));
    // Only a folder the archive could be written into is looked at: anything else (a NUL byte
    // included) has no free space and no names to probe.
    std::optional<std::string> destination;
    if (request.destination_dir && archive::check_destination_folder(*request.destination_dir))
        destination = *request.destination_dir;
    std::optional<std::uint64_t> free_bytes;
    if (destination) {
        if (const auto space = fsutil::volume_space(*destination))
            free_bytes = space->available_bytes;
    }
    const std::string suggestion =
        archive::suggested_archive_name(source_name, archive::local_date_stamp(), destination);

    JsonWriter w;
    w.begin_object()
        .field("source", source)
        .field("sourceName", source_name)
        .field("bytes", tree.nodes.empty() ? std::uint64_t{0} : tree.nodes[0].bytes)
        .field("files", tree.nodes.empty() ? std::uint64_t{0} : tree.nodes[0].files)
        .field("folders", tree.directories)
        .field("excludedFolders", measure.excluded_folders)
        .field("suggestedFileName", suggestion)
        .field("destinationFreeBytes", free_bytes)
        // What the archive takes at most, its names and headers included: what "fits" judges.
        .field("zipBytes", measure.zip_bytes)
        .end_object();
    return w.take();
}

Result<std::string> create(const ArchiveCreateRequest& request, const ProgressHandle& progress) {
    const archive::ArchiveRequest checked{
        .source = request.source,
        .destination_dir = request.destination_dir,
        .file_name = request.file_name,
        .exclude_rebuildable = request.exclude_rebuildable.value_or(false),
        .level = level_of(request.level),
        .verify = request.verify.value_or(false),
        .trash_source_after = request.trash_source_after.value_or(false),
    };
    const archive::ArchiveResult result =
        TRY(archive::create_archive(checked, fsutil::SafetyContext::current(), progress));
    JsonWriter w;
    w.begin_object()
        .field("archivePath", result.archive_path)
        .field("archiveBytes", result.archive_bytes)
        .field("sourceBytes", result.source_bytes)
        .field("entries", result.entries)
        .field("ratio", result.ratio)
        .field("durationMs", result.duration_ms)
        .field("verified", result.verified)
        .key("removal");
    if (result.removal)
        serialize(w, *result.removal);
    else
        w.null();
    // What the archive does not hold: the page offers the folder's move to the Trash only when
    // this is empty.
    w.key("leftOut").begin_array();
    for (const archive::LeftOut& left : result.left_out)
        w.begin_object()
            .field("path", lossy_utf8(left.path))
            .field("words", archive::left_out_words(left))
            .end_object();
    w.end_array().field("leftOutCount", result.left_out_count);
    w.end_object();
    return w.take();
}

}  // namespace

void archive_estimate(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<ArchiveEstimateRequest>("request"));
    run_job(ctx, std::move(job_id), [request = std::move(request)](const ProgressHandle& progress) {
        return estimate(request, progress);
    });
}

void archive_create(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<ArchiveCreateRequest>("request"));
    run_job(ctx, std::move(job_id), [request = std::move(request)](const ProgressHandle& progress) {
        return create(request, progress);
    });
}

}  // namespace vantorel::app::commands
