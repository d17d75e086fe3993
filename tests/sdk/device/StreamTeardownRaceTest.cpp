// Racing pairs around a device's stream tear-down: image and event waits,
// requeues and callback registrations while another thread stops the stream.
#include <gtest/gtest.h>
