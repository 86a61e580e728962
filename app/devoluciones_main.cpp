// The returns desk server. It takes no arguments.
#include "app/startup.h"

int main() { return kv::run_server(); }
