// generador_comprobantes: the console form of the two-copy voucher sheets,
// started by itself in a console; each sheet is written into the working
// folder. It takes no arguments.
#include <filesystem>
#include <iostream>

#include "documents/console_form.h"

int main() {
  kv::generador_comprobantes::Console console{std::cin, std::cout};
  return kv::generador_comprobantes::run_console_form(console, std::filesystem::current_path());
}
