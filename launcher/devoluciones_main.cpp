// The returns desk server. It takes no arguments.
#include "launcher/startup.h"

int main() { return kv::run_server(); }
