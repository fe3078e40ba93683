// The looks at clips' folders taken ahead of their plans: each input gets its own folder's look,
// a fresh one is not taken twice, a stale one is taken again, and the threads look only a few
// inputs ahead, and not at all after a slow take.
#include "driver/LookAhead.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A look that only says which folder it was taken at and which look of the test it was.
class CountedLooks {
public:
    FolderLook operator()(const std::string& folder) {
        const std::lock_guard<std::mutex> lock(mutex_);
        FolderLook look;
        look.takenAt = std::chrono::steady_clock::now();
        look.records.records.push_back({folder + " #" + std::to_string(++taken_), std::nullopt});
        ++calls_[folder];
        changed_.notify_all();
        return look;
    }
    LookAhead::Look Function() {
        return [this](const std::string& folder) { return (*this)(folder); };
    }
    int Calls(const std::string& folder) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_[folder];
    }
    // How many folders have been looked at.
    size_t Folders() {
        const std::lock_guard<std::mutex> lock(mutex_);
        size_t looked = 0;
        for (const auto& [folder, calls] : calls_)
            looked += calls > 0 ? 1 : 0;
        return looked;
    }
    // Whether folder has been looked at within a bound that no machine needs.
    bool WaitFor(const std::string& folder) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return calls_[folder] > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> calls_;
    int taken_ = 0;
};

std::string Said(const FolderLook& look) { return look.records.records.at(0).name; }

std::vector<std::string> Folders(size_t count) {
    std::vector<std::string> folders;
    for (size_t i = 0; i < count; ++i)
        folders.push_back("F" + std::to_string(i));
    return folders;
}

TEST(LookAhead, EachInputTakenGetsItsOwnFolder) {
    CountedLooks looks;
    LookAhead ahead({"a", "", "c", "d", "e"}, looks.Function());
    EXPECT_EQ(Said(ahead.Take(0)).substr(0, 1), "a");
    EXPECT_EQ(Said(ahead.Take(2)).substr(0, 1), "c");
    EXPECT_EQ(Said(ahead.Take(4)).substr(0, 1), "e");
    EXPECT_EQ(looks.Calls(""), 0) << "an input without a folder was looked at";
}

TEST(LookAhead, AFreshLookFromAThreadIsNotTakenAgain) {
    CountedLooks looks;
    LookAhead ahead(Folders(20), looks.Function(), 1h);
    ASSERT_TRUE(looks.WaitFor("F3"));
    const std::string said = Said(ahead.Take(3));
    EXPECT_EQ(looks.Calls("F3"), 1) << "the plan looked again at a folder a thread had looked at";
    EXPECT_EQ(said.substr(0, 3), "F3 ");
}

TEST(LookAhead, AStaleLookIsTakenAgain) {
    CountedLooks looks;
    LookAhead ahead(Folders(20), looks.Function(), 0ms);
    ASSERT_TRUE(looks.WaitFor("F1"));
    std::this_thread::sleep_for(20ms);
    const std::string said = Said(ahead.Take(1));
    EXPECT_EQ(looks.Calls("F1"), 2) << "a look older than allowed was used";
    EXPECT_NE(said.find("F1 #"), std::string::npos);
}

TEST(LookAhead, TheThreadsLookOnlyAFewInputsPastTheOneTaken) {
    CountedLooks looks;
    LookAhead ahead(Folders(40), looks.Function(), 1h);
    const std::string last = "F" + std::to_string(LookAhead::kAhead - 1);
    ASSERT_TRUE(looks.WaitFor(last));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(looks.Folders(), LookAhead::kAhead) << "the threads looked past the first few";
    (void)ahead.Take(0);
    EXPECT_TRUE(looks.WaitFor("F" + std::to_string(LookAhead::kAhead)))
        << "the threads did not go on past the input taken";
}

TEST(LookAhead, ASlowTakeStopsTheThreadsUntilAQuickOne) {
    CountedLooks looks;
    const auto fresh = 2s;
    LookAhead ahead(Folders(40), looks.Function(), fresh);
    ASSERT_TRUE(looks.WaitFor("F" + std::to_string(LookAhead::kAhead - 1)));
    std::this_thread::sleep_for(fresh + 500ms);
    (void)ahead.Take(0); // as after a clip that had frames to decode
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(looks.Folders(), LookAhead::kAhead) << "the threads looked ahead after a slow take";
    (void)ahead.Take(1); // the run goes quickly again
    EXPECT_TRUE(looks.WaitFor("F" + std::to_string(LookAhead::kAhead + 1)));
}

} // namespace
