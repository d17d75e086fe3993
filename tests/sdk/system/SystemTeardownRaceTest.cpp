// Racing pairs around the system's tear-down: destroying devices and closing
// the system while callbacks call into it.
#include <gtest/gtest.h>
