// The test host's own trusted plugin, registered before start-up.
#pragma once

void talvextest_register_plugins();
