/*
 * Tests run_job and ProgressReporter through the AppHarness fake port. Each job is started
 * directly from a CommandContext built for a call id, its work runs with a ProgressHandle, and the
 * test waits on the port for that id's reply. After the reply, the harness's job registry is
 * checked to show that finished, cancelled and throwing jobs are gone. job_cancel reaches running
 * work through the same registry by job id. Progress from work or from a reporter arrives as
 * "job-progress" events whose JSON members keep a fixed order.
 */
#include "jobs/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/fake_port.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;

// Starts `work` as the job of a call with id `call_id`, as a job command would. Ids from
// 1000 on stay clear of the harness's own calls.
void start_job(AppHarness& app, std::uint64_t call_id, const std::string& job_id,
               app::JobWork work) {
    // Sharing the harness's state puts the job in the registry that job_cancel and state().jobs
    // read, and its reply goes out under call_id.
    auto ctx = std::make_shared<app::CommandContext>(
        app.shared_state(), app::Call{call_id, "files_remove", app::parse_args("{}")});
    app::run_job(ctx, job_id, std::move(work));
}

// Work that runs until its handle is cancelled, then fails as cancelled work does.
app::JobWork until_cancelled(std::atomic<int>& started) {
    // The counter is captured by reference, so it must outlive the job; each test keeps it in
    // scope until the job has replied.
    return [&started](const ProgressHandle& progress) -> Result<std::string> {
        ++started;
        while (!progress.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop ends only once the handle is cancelled, so TRY hands the cancellation error
        // back as the work's result, and the tests expect run_job to turn it into a
        // {"kind":"cancelled"} reply.
        TRY(progress.check_cancelled());
        return "null";
    };
}

TEST(RunJob, RepliesTheResultAndUnregistersTheJob) {
    AppHarness app;
    start_job(app, 1001, "j",
              [](const ProgressHandle&) -> Result<std::string> { return "{\"a\":1}"; });
    const auto reply = app.port->wait_reply(1001);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "{\"a\":1}");
    // Checked right after the reply with no wait_idle, so the job must already have left the
    // registry by the time it replies.
    EXPECT_EQ(app.state().jobs->count("j"), 0u);
}

TEST(RunJob, CancelReachesTheRunningJobAndRepliesCancelled) {
    AppHarness app;
    std::atomic<int> started = 0;
    start_job(app, 1001, "j", until_cancelled(started));
    ASSERT_TRUE(testing::wait_until([&] { return started == 1; }));
    // job_cancel answers null by itself; the cancelled job's own reply arrives separately under
    // 1001.
    EXPECT_EQ(app.call("job_cancel", {{"jobId", "j"}}).json, "null");
    const auto reply = app.port->wait_reply(1001);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
    // Waiting until idle lets the job finish unregistering after its reply before the count is
    // read.
    app.wait_idle();
    EXPECT_EQ(app.state().jobs->count("j"), 0u);
}

// Both jobs stay registered under "same" (count 2), and one job_cancel by that id reaches both;
// reply_count then shows each replied exactly once.
TEST(RunJob, KeepsBothJobsOfARepeatedIdCancellable) {
    AppHarness app;
    std::atomic<int> started = 0;
    start_job(app, 1001, "same", until_cancelled(started));
    start_job(app, 1002, "same", until_cancelled(started));
    ASSERT_TRUE(testing::wait_until([&] { return started == 2; }));
    EXPECT_EQ(app.state().jobs->count("same"), 2u);
    app.call("job_cancel", {{"jobId", "same"}});
    for (std::uint64_t id : {1001, 1002}) {
        EXPECT_EQ(app.port->wait_reply(id).json, R"({"kind":"cancelled","message":"Cancelled"})");
        EXPECT_EQ(app.port->reply_count(id), 1u);
    }
}

TEST(RunJob, TurnsAnEscapingExceptionIntoAnIoReplyAndUnregisters) {
    AppHarness app;
    start_job(app, 1001, "boom", [](const ProgressHandle&) -> Result<std::string> {
        // The escaping exception becomes an io reply whose message starts with "task " and quotes
        // what() with its inner quotes escaped.
        throw std::runtime_error("broken \"state\"");
    });
    const auto reply = json::parse(app.port->wait_reply(1001).json);
    EXPECT_EQ(reply["kind"], "io");
    const std::string message = reply["message"];
    // rfind at position 0 matches only at the start, so this is a starts-with test.
    EXPECT_EQ(message.rfind("task ", 0), 0u) << message;
    EXPECT_NE(message.find("panicked with message \"broken \\\"state\\\"\""), std::string::npos)
        << message;
    app.wait_idle();
    EXPECT_EQ(app.state().jobs->count("boom"), 0u);
}

TEST(RunJob, TwoJobsAtOnceEachReplyOnce) {
    AppHarness app;
    std::atomic<int> inside = 0;
    auto work = [&](const ProgressHandle&) -> Result<std::string> {
        ++inside;
        // Both bodies run at the same time: neither finishes before the other has started.
        while (inside < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return "null";
    };
    start_job(app, 1001, "a", work);
    start_job(app, 1002, "b", work);
    for (std::uint64_t id : {1001, 1002}) EXPECT_TRUE(app.port->wait_reply(id).ok);
    app.wait_idle();
    EXPECT_EQ(app.port->reply_count(1001), 1u);
    EXPECT_EQ(app.port->reply_count(1002), 1u);
}

// Members follow ProgressUpdate's order: phase, done, total, bytes, current. The third case checks
// that the largest 64-bit count prints as a whole integer and that UTF-8 text stays unescaped.
TEST(ProgressReporter, SendsJobProgressWithMembersInOrder) {
    struct Case {
        ProgressUpdate update;
        const char* payload;
    };
    const Case cases[] = {
        {{"measuring", 3, std::nullopt, 4096, std::nullopt},
         R"({"jobId":"j","phase":"measuring","done":3,"total":null,"bytes":4096,"current":null})"},
        {{"removing", 0, 0, 0, "/a/b"},
         R"({"jobId":"j","phase":"removing","done":0,"total":0,"bytes":0,"current":"/a/b"})"},
        {{"scanning", 18446744073709551615ULL, 5, 1, "caf\xC3\xA9"},
         R"({"jobId":"j","phase":"scanning","done":18446744073709551615,"total":5,"bytes":1,"current":"café"})"},
    };
    AppHarness app;
    // The reporter writes to the port directly, so no job needs to run for its events.
    app::ProgressReporter reporter(app.port, "j");
    for (const auto& c : cases) reporter.report(c.update);
    const auto events = app.port->events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "job-progress");
        EXPECT_EQ(events[i].payload, cases[i].payload);
    }
}

TEST(RunJob, ProgressOfTheWorkReachesThePageAsEventsOfItsJob) {
    AppHarness app;
    start_job(app, 1001, "p", [](const ProgressHandle& progress) -> Result<std::string> {
        // Only the phase is set, so the event carries done 0, bytes 0, and null total and current.
        progress.phase("listing");
        return "null";
    });
    app.port->wait_reply(1001);
    const auto events = app.port->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload,
              R"({"jobId":"p","phase":"listing","done":0,"total":null,"bytes":0,"current":null})");
}

}  // namespace
}  // namespace vantorel
