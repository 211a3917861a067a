// Calls that may never come back: waited for at most so long, or until a stop.
#include "platform/live/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using std::chrono::milliseconds;

bool never() { return false; }

TEST(BoundedCallTest, AQuickCallHandsOverItsResult) {
    int result = 0;
    EXPECT_EQ(callWithin([] { return 42; }, milliseconds(60000), never, result), BoundedOutcome::Done);
    EXPECT_EQ(result, 42);
}

TEST(BoundedCallTest, ACallThatNeverReturnsIsGivenUpAndItsLateResultDropped) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    int result = 7;
    EXPECT_EQ(callWithin(
                  [released, returned] {
                      released.wait();
                      returned->store(true);
                      return 1;
                  },
                  milliseconds(30), never, result),
              BoundedOutcome::TimedOut);
    EXPECT_EQ(result, 7) << "nothing handed over";
    release->set_value(); // the call comes back after all: nobody is hurt
    while (!returned->load()) std::this_thread::yield();
    EXPECT_EQ(result, 7);
}

TEST(BoundedCallTest, AStopRequestEndsTheWait) {
    std::promise<void> never_released;
    std::shared_future<void> blocked = never_released.get_future().share();
    std::atomic<int> looks{0};
    int result = 0;
    // A limit far beyond the test's patience: only the stop can end it.
    EXPECT_EQ(callWithin(
                  [blocked] {
                      blocked.wait_for(std::chrono::seconds(3600));
                      return 1;
                  },
                  milliseconds(3600 * 1000), [&looks] { return ++looks >= 3; }, result),
              BoundedOutcome::Stopped);
    never_released.set_value();
}

} // namespace
