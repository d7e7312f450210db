// The open dialog behind `pick`, and its test stand-in.
//
// When BRIMVALE_TEST_PICK is set to valid UTF-8, its value split at every "|"
// is the answer (every piece kept as it is, empty ones too) and no dialog is
// shown; end-to-end tests drive the page's choices that way.
//
// `test_pick_answer` and `pick_kind` are pure; `run_pick_dialog` blocks until the
// user answers and must run on the blocking pool, never on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.hpp"

namespace brimvale {

// The paths BRIMVALE_TEST_PICK stands for, given the variable's value (none
// when it is not set); none also when the value is not valid UTF-8.
std::optional<std::vector<std::string>> test_pick_answer(const std::optional<std::string>& value);

// "folders" and "files" (exactly) choose several; anything else one folder.
PickKind pick_kind(std::string_view kind);

// Shows the dialog through the host and waits; the chosen paths as text, in
// the dialog's order; empty when the user cancels.
std::vector<std::string> run_pick_dialog(Host& host, PickKind kind, const std::string& title);

}  // namespace brimvale
