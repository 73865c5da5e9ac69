// Linked into the gui tests: one application object for the whole test program, on the
// offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/fresh_services.h"
#include "ui/kavox_application.h"

namespace {

class QtApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // As in the program: services outlive the application, whose every event feeds the
        // entropy pool (each test nests its own fresh ones inside).
        services_ = std::make_unique<kavox::FreshServices>();
        app_ = std::make_unique<kavox::KavoxApplication>(argc_, argv_);
        // No one could close the box in a test.
        app_->set_error_box(false);
    }
    void TearDown() override {
        app_.reset();
        services_.reset();
    }

private:
    int argc_ = 1;
    char name_[16] = "kavox-gui-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<kavox::FreshServices> services_;
    std::unique_ptr<kavox::KavoxApplication> app_;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
