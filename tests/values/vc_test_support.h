#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "values/vc.h"

// The statement must end the process through a runtime error: the text goes to the debug
// stream (stderr while the diagnostic files are closed), then the fatal "user panic".
#define EXPECT_VC_RUNTIME_ERROR(statement, text)                                                   \
    EXPECT_EXIT(statement, testing::ExitedWithCode(1),                                             \
                testing::AllOf(testing::HasSubstr(std::string("runtime error: ") + (text) + "\n"), \
                               testing::HasSubstr("kavox: fatal: user panic")))

#define EXPECT_VC_FATAL(statement, text)                                                           \
    EXPECT_EXIT(statement, testing::ExitedWithCode(1),                                             \
                testing::HasSubstr(std::string("kavox: fatal: ") + (text) + "\n"))

namespace kavox {

inline vc text(const std::string& s) {
    return vc(std::string_view(s));
}

// Kind and printed form: comparing values of different kinds directly is not defined.
inline std::string shown(const std::optional<vc>& v) {
    if (!v)
        return "<absent>";
    return std::string(vc_type_name(v->type())) + ":" + v->printon();
}

} // namespace kavox
