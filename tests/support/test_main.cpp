#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "tests/support/fresh_services.h"

namespace {

// Gives every test a fresh working directory, so files such as "tqcore" never collide.
class TempDirPerTest : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        original_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "kavox-test-XXXXXX");
        if (!mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::filesystem::current_path(original_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path original_;
    std::filesystem::path dir_;
};

// Every test starts on fresh services (made inside its directory), so nothing one test
// leaves in the settings, the hooks or the channel list reaches the next.
class FreshServicesPerTest : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        services_ = std::make_unique<kavox::FreshServices>();
    }
    void OnTestEnd(const testing::TestInfo&) override { services_.reset(); }

private:
    std::unique_ptr<kavox::FreshServices> services_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::UnitTest::GetInstance()->listeners().Append(new TempDirPerTest);
    // After the directory: listeners end in the reverse order.
    testing::UnitTest::GetInstance()->listeners().Append(new FreshServicesPerTest);
    return RUN_ALL_TESTS();
}
