// The bundled kez's marker files, as its own functions handle them. On Windows a file that another
// process holds open cannot be removed until it is closed, and kez runs create and remove the same
// markers side by side (hook-idle creating .idle-ready while a hook-check removes it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "layout.hpp"
#include "test_support.hpp"

namespace {

// Held open as kez's own touch holds it, then let go a moment later: the removal must wait for it
// rather than fail. Where an open file can be removed, it simply goes at once.
TEST(KezMarkers, AMarkerHeldOpenForAMomentIsStillRemoved) {
    TempDir dir;
    const std::filesystem::path marker = dir.path() / ".idle-ready";
    auto held = std::make_unique<std::ofstream>(marker, std::ios::binary | std::ios::app);
    ASSERT_TRUE(*held);
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.reset();
    });
    const bool removed = kez::remove_marker(marker);
    release.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(KezMarkers, AMissingMarkerIsNoFailure) {
    TempDir dir;
    EXPECT_TRUE(kez::remove_marker(dir.path() / ".has-messages"));
}

}  // namespace
