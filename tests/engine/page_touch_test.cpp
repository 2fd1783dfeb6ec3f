// Touching pages ahead of the audio thread changes no value and stays within the stack the
// calling thread has. (That it removes the first blocks' faults is counted in
// tests/shell/processor_page_faults_test.cpp.)
#include "engine/page_touch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kiro {
namespace {

TEST(PageTouch, TouchedPagesKeepTheirValues) {
    std::vector<unsigned char> bytes(3 * 4096 + 123);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    touchPages(bytes.data() + 5, bytes.size() - 5);
    touchPages(bytes.data(), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7 + 3)) << i;
}

TEST(PageTouch, StackTouchStaysWithinAThreadStackSmallerThanTheRenderersShare) {
#if defined(_WIN32)
    GTEST_SKIP() << "a thread's stack size is only asked for here, not set";
#else
    // A thread of 128 KB: touching kRendererStackBytes in full would run past its end.
    static_assert(kRendererStackBytes > 128 * 1024);
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    const auto touch = [](void*) -> void* {
        touchStack(kRendererStackBytes);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, touch, nullptr), 0);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
#endif
}

} // namespace
} // namespace kiro
