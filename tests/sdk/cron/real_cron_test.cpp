// The crontab the library writes, read by the real thing: Debian's cron,
// started in the foreground inside a virtual appliance (its "/" is the
// root, so it reads the root's "/etc/crontab"; it writes its own pid to
// "/var/run/crond.pid" and logs to the appliance's system log). It loads
// the jobs set by VEMOScheduleSet without a complaint, reads the crontab
// again after a change, and runs a job of every minute, whose command has
// a percent sign that only the escape keeps.
//
// cron works on minute boundaries: this test waits on cron's log lines and
// on the file the job makes, up to two minutes of cron's own cadence, with
// a generous guard against a hang only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "cron_test_support.h"
#include "inside.h"
#include "slib/cron.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

sim::CreateOptions WithAccounts()
{
    sim::CreateOptions options;
    options.accounts = sim::Accounts::kLocal;  // the account root for cron's jobs
    return options;
}

TEST(RealCron, ReadsTheCrontabAndRunsItsJobs)
{
    ApplianceRoot root(WithAccounts());
    crontest::PrepareForCron(root);
    WriteFile(root.host("/etc/crontab"), crontest::kHeader);
    const std::string marker = "/tmp/cron-ran-100%";
    const std::string command = "touch " + marker;
    const std::string out = testinside::Run(root, [&]() -> std::string {
        // Jobs as the device sets them, read by cron when it starts.
        VEMOSCHEDULE backup{34, 2, 0, 2, 30, 0, "/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\""};
        VEMOSCHEDULE cleanup{127, 0, 4, 20, 0, 0, "/usr/bin/logger cleanup at 100%"};
        VEMOSCHEDULE hourly{127, 0, 1, 23, 0, 0, ""};
        std::snprintf(hourly.szCommand, sizeof hourly.szCommand, "%s", command.c_str());
        if (VEMOScheduleSet(&backup) != 0 || VEMOScheduleSet(&cleanup) != 0 || VEMOScheduleSet(&hourly) != 0) {
            return "set failed";
        }
        if (!crontest::AgeCronFiles()) return "cannot age the crontab";
        const pid_t cron = crontest::StartCron();
        if (cron < 0) return "cron not started";
        std::string result;
        const size_t started = crontest::WaitForLog("(CRON) INFO (Running @reboot jobs)");
        if (started == std::string::npos) {
            result = "cron did not start";
        } else {
            const std::string pidFile = ReadFile("/var/run/crond.pid");
            result += "pidfile=" + std::string(pidFile == std::to_string(cron) + "\n" ? "cron's" : pidFile);
            // The hourly job made a job of every minute: its own line, with
            // the minute field "*", and its command as the library escaped it.
            std::string line;
            for (const std::string &l : testsupport::Lines(ReadFile("/etc/crontab"))) {
                if (l.find("touch") != std::string::npos) line = l;
            }
            const size_t tab = line.find('\t');
            const std::string everyMinute = tab == std::string::npos ? line : "*" + line.substr(tab);
            result += " line=" + everyMinute;
            result += " update=" + std::to_string(VEMOUpdateCrontab(command.c_str(), everyMinute.c_str()));
            const bool reloaded = crontest::WaitForLog("RELOAD (/etc/crontab)", started) != std::string::npos;
            result += reloaded ? " reloaded" : " not reloaded";
            const bool ran = reloaded && crontest::WaitForFile(marker);
            result += ran ? " ran" : " did not run";
            int status = 0;
            result += ::waitpid(cron, &status, WNOHANG) == 0 ? " alive" : " ended";
        }
        result += " stop=" + crontest::Stop(cron);
        return result;
    });
    EXPECT_EQ(out, "pidfile=cron's line=*\t0-23/1\t*\t*\t*\troot\ttouch /tmp/cron-ran-100\\% update=0 reloaded ran "
                   "alive stop=signal 15");
    const std::string log = root.messages();
    // cron took the escaped "%" for the character itself.
    EXPECT_THAT(log, HasSubstr("] touch /tmp/cron-ran-100%)"));
    // cron read every version of the file without a complaint, and was told
    // of each change.
    EXPECT_THAT(log, Not(HasSubstr("rror")));
    EXPECT_THAT(log, Not(HasSubstr("ignored")));
    // Before cron ran there was no one to tell; from its start on, every
    // change reached it.
    const size_t start = log.find("(Running @reboot jobs)");
    ASSERT_NE(start, std::string::npos);
    EXPECT_THAT(log.substr(start), Not(HasSubstr("Failed to hup crond")));
    EXPECT_THAT(log.substr(start), Not(HasSubstr(".err")));
}

}  // namespace
