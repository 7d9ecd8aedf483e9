// The Vulkan validation layer's messages, routed away from standard output to a pipe of this process: a test during
// which any message arrives fails, with the messages in its failure.
#pragma once

namespace vesk::test
{

// Points the layer's log at the pipe (through the settings file in `folder`, shared by every test process) and adds the
// listener that fails tests. Called once, before any Vulkan instance is made and after gtest is initialised.
void watch_validation_messages(const char* folder);

// Messages that arrived after the last test ended (at the program's end), printed; true when there were none.
bool no_validation_messages_after_tests();

} // namespace vesk::test
