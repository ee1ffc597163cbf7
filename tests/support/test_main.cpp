// Test entry point: after every test, armed allocation failures are cleared so that a test that
// arms one and fails early cannot poison the next.
#include "faultinject.h"

#include <gtest/gtest.h>

namespace {
class DisarmFaults : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { zr::fault::disarmAll(); }
};
} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new DisarmFaults);
    return RUN_ALL_TESTS();
}
