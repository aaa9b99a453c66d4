#include "shell/desktop/keys.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>

using shell::keys::Action;
using shell::keys::action_for;

namespace {

constexpr std::uint32_t kCtrl = GDK_CONTROL_MASK;
constexpr std::uint32_t kShift = GDK_SHIFT_MASK;
constexpr std::uint32_t kAlt = GDK_MOD1_MASK;
// State bits that are no modifiers of a shortcut.
constexpr std::uint32_t kNumLock = GDK_MOD2_MASK;
constexpr std::uint32_t kCapsLock = GDK_LOCK_MASK;

struct KeyCase {
  const char* name;
  std::uint32_t keyval;
  std::uint32_t state;
  Action expected;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, MapsTheKeyToItsAction) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(action_for(c.keyval, c.state), c.expected);
}

const KeyCase kKeyCases[] = {
    {"F5", GDK_KEY_F5, 0, Action::Reload},
    {"ShiftF5", GDK_KEY_F5, kShift, Action::ReloadBypassingCache},
    {"CtrlF5", GDK_KEY_F5, kCtrl, Action::ReloadBypassingCache},
    {"CtrlR", GDK_KEY_r, kCtrl, Action::Reload},
    {"CtrlShiftR", GDK_KEY_R, kCtrl | kShift, Action::ReloadBypassingCache},
    {"CtrlRWithCapsLock", GDK_KEY_R, kCtrl | kCapsLock, Action::Reload},
    {"CtrlRWithNumLock", GDK_KEY_r, kCtrl | kNumLock, Action::Reload},
    {"PlainRIsThePages", GDK_KEY_r, 0, Action::None},
    {"AltRIsThePages", GDK_KEY_r, kAlt, Action::None},
    {"CtrlAltRIsThePages", GDK_KEY_r, kCtrl | kAlt, Action::None},
    {"SuperRIsThePages", GDK_KEY_r, kCtrl | GDK_SUPER_MASK, Action::None},
    {"X11SuperRIsThePages", GDK_KEY_r, kCtrl | GDK_MOD4_MASK, Action::None},
    {"CtrlPlusWithShift", GDK_KEY_plus, kCtrl | kShift, Action::ZoomIn},
    {"CtrlPlusWithoutShift", GDK_KEY_plus, kCtrl, Action::ZoomIn},
    {"CtrlEqual", GDK_KEY_equal, kCtrl, Action::ZoomIn},
    {"CtrlKeypadPlus", GDK_KEY_KP_Add, kCtrl | kNumLock, Action::ZoomIn},
    {"CtrlMinus", GDK_KEY_minus, kCtrl, Action::ZoomOut},
    {"CtrlKeypadMinus", GDK_KEY_KP_Subtract, kCtrl, Action::ZoomOut},
    {"CtrlZero", GDK_KEY_0, kCtrl, Action::ZoomReset},
    {"CtrlKeypadZero", GDK_KEY_KP_0, kCtrl | kNumLock, Action::ZoomReset},
    {"PlainPlusIsThePages", GDK_KEY_plus, kShift, Action::None},
    {"F11", GDK_KEY_F11, 0, Action::ToggleFullScreen},
    {"CtrlF11IsThePages", GDK_KEY_F11, kCtrl, Action::None},
    {"AltLeft", GDK_KEY_Left, kAlt, Action::Back},
    {"AltRight", GDK_KEY_Right, kAlt, Action::Forward},
    {"AltKeypadLeft", GDK_KEY_KP_Left, kAlt, Action::Back},
    {"BackKey", GDK_KEY_Back, 0, Action::Back},
    {"ForwardKey", GDK_KEY_Forward, 0, Action::Forward},
    {"PlainLeftIsThePages", GDK_KEY_Left, 0, Action::None},
    {"CtrlLeftIsThePages", GDK_KEY_Left, kCtrl, Action::None},
    {"AltShiftLeftIsThePages", GDK_KEY_Left, kAlt | kShift, Action::None},
    {"CtrlP", GDK_KEY_p, kCtrl, Action::Print},
    {"CtrlShiftPIsThePages", GDK_KEY_P, kCtrl | kShift, Action::None},
    {"CtrlW", GDK_KEY_w, kCtrl, Action::Close},
    {"CtrlQ", GDK_KEY_q, kCtrl, Action::Close},
    {"CtrlShiftWIsThePages", GDK_KEY_W, kCtrl | kShift, Action::None},
    {"PlainWIsThePages", GDK_KEY_w, 0, Action::None},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
