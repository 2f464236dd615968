// Loading requests from the inbox without trusting the file.
#include "agent/AgentInbox.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::agent;
namespace fs = std::filesystem;
using pelorin::testkit::readText;
using pelorin::testkit::TempDir;
using pelorin::testkit::writeText;

namespace {

// Written in lower case; one case below puts the upper-case spelling inside the file and still
// expects it to load. The other id differs only in its first group, so both are well formed.
const std::string job = "123e4567-e89b-12d3-a456-426614174000";
const std::string otherJob = "aaaaaaaa-e89b-12d3-a456-426614174000";

// The id is pasted in without JSON escaping, so callers must pass text free of quotes and
// backslashes.
std::string request(const std::string& id) {
    return R"({"schema":"com.pelorin.agent.request/1","protocol":1,"job":")" + id +
           R"(","command":"enlarge","created_at":"2025-03-01T09:30:00Z"})";
}

// Trailing spaces are JSON whitespace, so the text stays valid while its length is set to the
// byte. size must not be below text.size(): the unsigned subtraction would wrap and the string
// constructor would throw.
std::string padded(const std::string& text, std::size_t size) { return text + std::string(size - text.size(), ' '); }

// Turns the variant into an optional where nullopt means the request was loaded, so a result can
// be compared directly with a case's expected value.
std::optional<AgentInboxFailure> failureOf(const std::variant<AgentRequest, AgentInboxFailure>& result) {
    if (auto f = std::get_if<AgentInboxFailure>(&result)) return *f;
    return std::nullopt;
}

std::uint32_t me() { return static_cast<std::uint32_t>(::geteuid()); }

} // namespace

TEST(AgentInbox, Outcomes) {
    // setUp fills two folders: the inbox, and an outside one for link targets. jobID is the id
    // asked for and uid the owner demanded; their defaults fit the ordinary case, so a row names
    // them only when it departs from that.
    struct Case {
        const char* name;
        std::function<void(const fs::path& inbox, const fs::path& outside)> setUp;
        std::optional<AgentInboxFailure> expected;
        std::string jobID = job;
        std::uint32_t uid = me();
    };
    // The lambdas in the table capture this by reference, so it has to be declared before them and
    // outlive the loop that runs them.
    const fs::path file = job + ".json";
    // Some rows break two rules at once to pin which failure is reported: a 2,000,000 byte file of
    // another owner is notOwnedByUser, not tooLarge. The deep nesting row is 500,000 + 500,000 =
    // 1,000,000 bytes, under the 1,048,576 limit, so its refusal has to come from the content and
    // not from the size.
    const std::vector<Case> cases = {
        {"valid", [&](auto& in, auto&) { writeText(in / file, request(job)); }, std::nullopt},
        {"id differs in case only",
         [&](auto& in, auto&) { writeText(in / file, request("123E4567-E89B-12D3-A456-426614174000")); }, std::nullopt},
        {"group-writable is the user's own business",
         [&](auto& in, auto&) {
             // The mode is set by chmod after writing because a creation mode would be cut down by
             // the umask. 0664 lacks the write bit for others, which is what separates this row
             // from the 0666 one.
             writeText(in / file, request(job));
             ::chmod((in / file).c_str(), 0664);
         },
         std::nullopt},
        {"exactly 1 MiB", [&](auto& in, auto&) { writeText(in / file, padded(request(job), 1'048'576)); },
         std::nullopt},
        {"invalid job id", [&](auto& in, auto&) { writeText(in / "not-a-job.json", request(job)); },
         AgentInboxFailure::malformed, "not-a-job"},
        {"path in job id", [&](auto& in, auto&) { writeText(in / file, request(job)); }, AgentInboxFailure::malformed,
         "../inbox/" + job},
        {"missing", [&](auto&, auto&) {}, AgentInboxFailure::missing},
        {"symlink to a valid request",
         [&](auto& in, auto& out) {
             // The target would load if it lay in the inbox itself, so the refusal is due to the
             // link alone.
             writeText(out / "r.json", request(job));
             fs::create_symlink(out / "r.json", in / file);
         },
         AgentInboxFailure::notRegularFile},
        {"dangling symlink", [&](auto& in, auto& out) { fs::create_symlink(out / "nothing", in / file); },
         AgentInboxFailure::notRegularFile},
        {"oversized symlink",
         [&](auto& in, auto& out) {
             // The target is over the size limit too; expecting notRegularFile shows the link is
             // reported ahead of its target's size.
             writeText(out / "big", std::string(2'000'000, ' '));
             fs::create_symlink(out / "big", in / file);
         },
         AgentInboxFailure::notRegularFile},
        {"directory", [&](auto& in, auto&) { fs::create_directory(in / file); }, AgentInboxFailure::notRegularFile},
        {"fifo", [&](auto& in, auto&) { ASSERT_EQ(::mkfifo((in / file).c_str(), 0600), 0); },
         AgentInboxFailure::notRegularFile},
        {"another owner", [&](auto& in, auto&) { writeText(in / file, request(job)); },
         AgentInboxFailure::notOwnedByUser, job, me() + 1},
        {"oversized of another owner", [&](auto& in, auto&) { writeText(in / file, std::string(2'000'000, ' ')); },
         AgentInboxFailure::notOwnedByUser, job, me() + 1},
        {"world-writable",
         [&](auto& in, auto&) {
             writeText(in / file, request(job));
             ::chmod((in / file).c_str(), 0666);
         },
         AgentInboxFailure::writableByOthers},
        {"one byte over", [&](auto& in, auto&) { writeText(in / file, padded(request(job), 1'048'577)); },
         AgentInboxFailure::tooLarge},
        {"empty", [&](auto& in, auto&) { writeText(in / file, ""); }, AgentInboxFailure::malformed},
        {"not JSON", [&](auto& in, auto&) { writeText(in / file, "job=" + job); }, AgentInboxFailure::malformed},
        {"JSON, not a request", [&](auto& in, auto&) { writeText(in / file, R"({"job":")" + job + R"("})"); },
         AgentInboxFailure::malformed},
        {"invalid UTF-8",
         [&](auto& in, auto&) {
             // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue it. The bytes go
             // inside the command's string value, so the JSON around them stays well formed.
             auto t = request(job);
             t.insert(t.find("enlarge"), "\xc3(");
             writeText(in / file, t);
         },
         AgentInboxFailure::malformed},
        {"deep nesting",
         [&](auto& in, auto&) { writeText(in / file, std::string(500'000, '[') + std::string(500'000, ']')); },
         AgentInboxFailure::malformed},
        {"another job inside", [&](auto& in, auto&) { writeText(in / file, request(otherJob)); },
         AgentInboxFailure::jobMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so no file of an earlier row can affect a later one.
        TempDir inbox, outside;
        c.setUp(inbox.path(), outside.path());
        // Listed after setUp and before the load. The check at the end uses symlink_status, which
        // does not follow links, so the dangling symlink counts as present.
        std::vector<fs::path> before;
        for (const auto& root : {inbox.path(), outside.path()})
            for (const auto& e : fs::directory_iterator(root)) before.push_back(e.path());

        auto result = AgentInbox::load(c.jobID, inbox.path(), c.uid);
        EXPECT_EQ(failureOf(result), c.expected);
        if (!c.expected) {
            // If the load failed against expectation, std::get throws here and the test ends
            // without running the remaining rows.
            EXPECT_EQ(std::get<AgentRequest>(result).command, AgentCommand::enlarge);
        }
        // Loading never removes or changes anything.
        for (const auto& p : before) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    }
}

// The texts are compared whole, so rewording a message means changing it here as well.
TEST(AgentInbox, Messages) {
    EXPECT_EQ(message(AgentInboxFailure::missing), "No request file was found for this job.");
    EXPECT_EQ(message(AgentInboxFailure::notRegularFile), "The request file is not a regular file.");
    EXPECT_EQ(message(AgentInboxFailure::notOwnedByUser), "The request file is not owned by the current user.");
    EXPECT_EQ(message(AgentInboxFailure::tooLarge), "The request file is larger than 1 MB.");
    EXPECT_EQ(message(AgentInboxFailure::unreadable), "The request file could not be read.");
    EXPECT_EQ(message(AgentInboxFailure::malformed), "The request file is not a valid agent request.");
    EXPECT_EQ(message(AgentInboxFailure::jobMismatch), "The request file is for a different job.");
    EXPECT_EQ(message(AgentInboxFailure::writableByOthers), "The request file can be changed by other users.");
}

// Runs `body` in a child process as `uid` (root only) and returns what it loaded.
static int asUser(uid_t uid, const std::function<int()>& body) {
    // The group has to change first: once setuid has given up root, setgid to another group would
    // be refused. 200 reports that the switch failed, apart from the 100 that the bodies below use
    // for a successful load.
    const auto child = pelorin::testkit::Process::fork([&] {
                           if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 200;
                           return body();
                       }).wait(std::chrono::minutes(1));
    // A child that was killed or ran out of time gives -1, which matches none of the values the
    // callers expect.
    return child.signal == 0 && !child.timedOut ? child.status : -1;
}

TEST(AgentInbox, RealOwnershipAndPermissions) {
    // The loads below run under another uid, which must be able to get into this folder.
    TempDir inbox(TempDir::Reach::otherUsers);
    // Used as both uid and gid. No account has to exist for it, since setuid, setgid and chown
    // take plain numbers.
    const uid_t nobody = 65534;
    const auto path = inbox / (job + ".json");
    if (::geteuid() != 0) {
        // Without root, only the permission case can be made real.
        writeText(path, request(job));
        ::chmod(path.c_str(), 0);
        // Mode 0 does not stop every process on every file system; where the file can still be
        // read, the unreadable case cannot be produced.
        if (::access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "permissions are not enforced here";
        EXPECT_EQ(failureOf(AgentInbox::load(job, inbox.path())), AgentInboxFailure::unreadable);
        return;
    }
    ::chmod(inbox.path().c_str(), 0755);
    // Mode 0644 lets the other user read root's file, so ownership is the only thing left to
    // refuse.
    writeText(path, request(job));
    ::chmod(path.c_str(), 0644);

    // A readable file of root, loaded by another user with its real effective uid.
    int seen = asUser(nobody, [&] {
        auto f = failureOf(AgentInbox::load(job, inbox.path()));
        return f ? static_cast<int>(*f) : 100;
    });
    EXPECT_EQ(seen, static_cast<int>(AgentInboxFailure::notOwnedByUser));

    // That user's own file without read permission.
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    ::chmod(path.c_str(), 0);
    // Loaded in a child again because root can read a file whatever its mode; the owner without
    // root is held to mode 0.
    seen = asUser(nobody, [&] {
        auto f = failureOf(AgentInbox::load(job, inbox.path()));
        return f ? static_cast<int>(*f) : 100;
    });
    EXPECT_EQ(seen, static_cast<int>(AgentInboxFailure::unreadable));
    ::chmod(path.c_str(), 0600);
    // The counterpart to the two refusals: same user, folder and file, now readable by its owner.
    // Getting 100 shows that the earlier failures did not come from a folder the child could not
    // enter.
    seen = asUser(nobody, [&] {
        auto f = failureOf(AgentInbox::load(job, inbox.path()));
        return f ? static_cast<int>(*f) : 100;
    });
    EXPECT_EQ(seen, 100);
    EXPECT_TRUE(fs::exists(path));
}
