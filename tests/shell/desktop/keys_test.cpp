#include "shell/desktop/keys.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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


// A physical key read through the keymap's groups: what the active layout gives, and what the
// same key gives in each group, as an XKB keymap such as "ir,us" or "us,ir" answers.
struct PhysicalCase {
  const char* name;
  std::uint32_t keyval;  // the active group's value
  std::uint32_t state;
  std::vector<std::uint32_t> by_group;
  std::uint32_t keycode;
  Action expected;
};

class PhysicalKeys : public ::testing::TestWithParam<PhysicalCase> {};

TEST_P(PhysicalKeys, ReadsTheLatinLayoutsLetterOnTheSameKey) {
  const PhysicalCase& c = GetParam();
  EXPECT_EQ(shell::keys::action_for_key(c.keyval, c.state, c.by_group, c.keycode), c.expected);
}

// The Persian layout's letters on the keys of R, W, Q, P and 0, and its shifted R.
constexpr std::uint32_t kQaf = GDK_KEY_Arabic_qaf;          // R
constexpr std::uint32_t kFathatan = GDK_KEY_Arabic_fathatan;  // Shift+R: a combining mark
constexpr std::uint32_t kSad = GDK_KEY_Arabic_sad;          // W
constexpr std::uint32_t kZad = GDK_KEY_Arabic_dad;          // Q
constexpr std::uint32_t kHah = GDK_KEY_Arabic_hah;          // P
constexpr std::uint32_t kFarsi0 = GDK_KEY_Farsi_0;
// Cyrillic stands for any other script.
constexpr std::uint32_t kKa = GDK_KEY_Cyrillic_ka;  // R on "ru"

// XKB keycodes of the keys.
constexpr std::uint32_t kR = 27, kW = 25, kQ = 24, kP = 33, k0 = 19, kMinus = 20, kF5 = 71;
constexpr std::uint32_t kK = 45;
constexpr std::uint32_t kKeypadMinus = 82, kKeypadPlus = 86, kKeypad0 = 90, kKeypad4 = 83;

// The Persian keypad (ir(pes_keypad)): a minus sign, Persian digits with Num Lock, and on
// Shift+minus a key value of no character.
constexpr std::uint32_t kMinusSign = 0x1002212;  // U+2212
constexpr std::uint32_t kPrevVMode = GDK_KEY_Prev_VMode;

const PhysicalCase kPhysicalCases[] = {
    {"PersianFirstCtrlR", kQaf, kCtrl, {kQaf, GDK_KEY_r}, kR, Action::Reload},
    {"PersianSecondCtrlR", kQaf, kCtrl, {GDK_KEY_r, kQaf}, kR, Action::Reload},
    {"PersianFirstCtrlShiftR", kFathatan, kCtrl | kShift, {kFathatan, GDK_KEY_R}, kR,
     Action::ReloadBypassingCache},
    {"PersianCtrlW", kSad, kCtrl, {kSad, GDK_KEY_w}, kW, Action::Close},
    {"PersianCtrlQ", kZad, kCtrl, {kZad, GDK_KEY_q}, kQ, Action::Close},
    {"PersianCtrlP", kHah, kCtrl, {kHah, GDK_KEY_p}, kP, Action::Print},
    {"PersianCtrlZero", kFarsi0, kCtrl, {kFarsi0, GDK_KEY_0}, k0, Action::ZoomReset},
    // No Latin layout at all: the US layout's letter at that key.
    {"PersianAloneCtrlR", kQaf, kCtrl, {kQaf}, kR, Action::Reload},
    {"PersianAloneCtrlShiftR", kFathatan, kCtrl | kShift, {kFathatan}, kR,
     Action::ReloadBypassingCache},
    {"PersianAloneCtrlW", kSad, kCtrl, {kSad}, kW, Action::Close},
    {"PersianAloneCtrlZero", kFarsi0, kCtrl, {kFarsi0}, k0, Action::ZoomReset},
    {"PersianAloneKeyOfNoShortcut", kQaf, kCtrl, {kQaf}, kK, Action::None},
    {"PersianAloneKeyOutsideTheTable", kQaf, kCtrl, {kQaf}, 200, Action::None},
    {"PersianPlainKeyIsThePages", kQaf, 0, {kQaf, GDK_KEY_r}, kR, Action::None},
    {"PersianAltKeyIsThePages", kQaf, kAlt, {kQaf, GDK_KEY_r}, kR, Action::None},
    {"ThreeLayoutsTheFirstLatinOneSpeaks", kKa, kCtrl, {kKa, kQaf, GDK_KEY_r, GDK_KEY_p}, kR,
     Action::Reload},
    // The first Latin layout's letter is no shortcut: neither a later layout nor the US table
    // is asked.
    {"TheFirstLatinLetterDecides", kQaf, kCtrl, {kQaf, GDK_KEY_k, GDK_KEY_r}, kR, Action::None},
    // Latin layouts keep their own letters, accented ones too.
    {"LatinKeyIsItsOwn", GDK_KEY_k, kCtrl, {GDK_KEY_k, GDK_KEY_r}, kR, Action::None},
    {"AccentedLatinIsItsOwn", GDK_KEY_eacute, kCtrl, {GDK_KEY_eacute, GDK_KEY_r}, k0,
     Action::None},
    // Keys that are no letters are what they are in every layout.
    {"F5OnAnyLayout", GDK_KEY_F5, 0, {GDK_KEY_F5, GDK_KEY_F5}, kF5, Action::Reload},
    {"PersianMinusIsMinus", GDK_KEY_minus, kCtrl, {GDK_KEY_minus, GDK_KEY_minus}, kMinus,
     Action::ZoomOut},
    // The keypad is the US keypad whatever the layout gives, with no Latin layout beside it.
    {"PersianKeypadMinusSign", kMinusSign, kCtrl, {kMinusSign}, kKeypadMinus, Action::ZoomOut},
    {"PersianKeypadShiftMinus", kPrevVMode, kCtrl | kShift, {kPrevVMode}, kKeypadMinus,
     Action::ZoomOut},
    {"PersianKeypadZeroWithNumLock", kFarsi0, kCtrl | kNumLock, {kFarsi0}, kKeypad0,
     Action::ZoomReset},
    {"PersianKeypadPlusIsPlus", GDK_KEY_plus, kCtrl, {GDK_KEY_plus}, kKeypadPlus, Action::ZoomIn},
    {"PersianKeypadMinusSignAloneIsThePages", kMinusSign, 0, {kMinusSign}, kKeypadMinus,
     Action::None},
    // A digit, as on US with Num Lock: Alt+4 is no Back.
    {"PersianKeypadDigitWithAltIsThePages", GDK_KEY_Farsi_4, kAlt | kNumLock, {GDK_KEY_Farsi_4},
     kKeypad4, Action::None},
};

INSTANTIATE_TEST_SUITE_P(Cases, PhysicalKeys, ::testing::ValuesIn(kPhysicalCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
