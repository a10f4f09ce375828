/*
 * Space map commands over one shared SpaceStore. The scan runs as a job and stores its tree under
 * a scan id equal to the job id. The other commands name that id to forget the tree, list a node's
 * children, list the largest files, or mark paths as removed. Each of those asks the store for the
 * scan with with_scan and replies with its error or its JSON.
 */
#include <string>
#include <vector>

#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/wire_space.h"
#include "scanner/space_map.h"
#include "scanner/space_store.h"
#include "scanner/tree.h"

namespace vantorel::app::commands {
namespace {

// The scan job's work: scan, store, and the reply as text.
Result<std::string> scan_and_store(scanner::SpaceStore& store, const std::string& scan_id,
                                   const std::string& root, const ProgressHandle& progress) {
    const scanner::SpaceScanResult result =
        TRY(scanner::space_scan(store, scan_id, root, progress));
    return space_scan_result_json(result);
}

}  // namespace

// The space map's commands. The scan runs as a job; the others work inside the command's
// task while holding the store's lock, and the JSON text is written after it is released.

void space_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto root = ARG(ctx, ctx->args().text("root"));
    // The job holds its own shared pointer, so the store stays alive for the whole scan.
    std::shared_ptr<scanner::SpaceStore> store = ctx->state().spaces;
    // The scan id is copied before job_id is moved into run_job. Copying afterwards would read a
    // moved-from string.
    std::string scan_id = job_id;
    run_job(ctx, std::move(job_id),
            [store = std::move(store), scan_id = std::move(scan_id),
             root = std::move(root)](const ProgressHandle& progress) -> Result<std::string> {
                return scan_and_store(*store, scan_id, root, progress);
            });
}

void space_forget(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    // Forgetting replies null whatever the store does with an id it does not hold.
    ctx->state().spaces->forget(scan_id);
    ctx->reply_null();
}

void space_children(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    auto node_id = ARG(ctx, ctx->args().number("nodeId"));
    auto limit = ARG(ctx, ctx->args().number("limit"));
    // The lambda takes node_id and limit by reference; it runs inside with_scan, while those
    // locals still exist.
    const auto reply = ctx->state().spaces->with_scan(scan_id, [&](scanner::ScanTree& tree) {
        return scanner::space_children(tree, node_id, limit);
    });
    // A failed lookup or query is answered as the error, and no JSON is written.
    if (!reply) return ctx->reply_error(reply.error());
    ctx->reply_ok(space_children_json(*reply));
}

void space_largest_files(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    auto limit = ARG(ctx, ctx->args().number("limit"));
    const auto reply = ctx->state().spaces->with_scan(
        scan_id, [&](scanner::ScanTree& tree) { return scanner::largest_files(tree, limit); });
    if (!reply) return ctx->reply_error(reply.error());
    ctx->reply_ok(space_nodes_json(*reply));
}

void space_apply_removal(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    auto paths = ARG(ctx, ctx->args().text_list("paths"));
    const auto reply = ctx->state().spaces->with_scan(
        scan_id, [&](scanner::ScanTree& tree) { return scanner::apply_removal(tree, paths); });
    if (!reply) return ctx->reply_error(reply.error());
    ctx->reply_ok(space_removal_json(*reply));
}

}  // namespace vantorel::app::commands
