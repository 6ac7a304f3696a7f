#include "UiTestSupport.h"

// Registered once for the whole program, before main runs the tests.
static ::testing::Environment* const juceGui = ::testing::AddGlobalTestEnvironment(new ui_testing::JuceGuiEnvironment);
