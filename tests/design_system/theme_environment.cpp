#include <QApplication>

#include <gtest/gtest.h>

#include "ui/design_system/theme/app_theme.h"

namespace lagwarden {
namespace {

// The screens' look for every test here: the bundled fonts, the style and the palette.
class ThemeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { applyAppTheme(*qApp, AppTheme::build()); }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new ThemeEnvironment);

} // namespace
} // namespace lagwarden
