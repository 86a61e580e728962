// The console form, driven as an operator would: the real
// generador_comprobantes with answers on its standard input, its output read
// whole, and the sheets it writes read back with pdftotext.
#include <gtest/gtest.h>

#include <algorithm>

#include "documents/console_form.h"
#include "documents/sheets.h"
#include "tests/documents/sheets_support.h"

namespace kv::test::sheets {
namespace {

namespace gc = kv::generador_comprobantes;

// The prompt ends without a newline, and answers read from standard input are not echoed, so each
// question runs straight into the next print.
const std::string kMenu =
    "\n"
    "╔══════════════════════════════════════╗\n"
    "║   Korvane - Generador de RMA         ║\n"
    "╠══════════════════════════════════════╣\n"
    "║  1. Comprobante de CAMBIO            ║\n"
    "║  2. Comprobante de DEVOLUCIÓN        ║\n"
    "║  3. Salir                            ║\n"
    "╚══════════════════════════════════════╝\n"
    "  Opción: ";
const std::string kBye = "  ¡Hasta luego!\n";
const std::string kInvalid = "  Opción inválida.\n";

// Questions come one after another without line breaks, since answers are not echoed; a bracketed
// value is what an empty answer takes. This form asks 14 questions, the one below 10.
const std::string kCambioQuestions =
    "\n── Comprobante de CAMBIO ──────────────\n"
    "  Fecha [05/03/2025]: "
    "  Nombre completo del cliente: "
    "  Usuario MercadoLibre: "
    "  Número de pedido: "
    "  Producto devuelto (descripción): "
    "  SKU producto devuelto: "
    "  Serial producto devuelto [-]: "
    "  Producto retirado (descripción): "
    "  SKU producto retirado: "
    "  Serial producto retirado [-]: "
    "  Observaciones [-]: "
    "  Recepcionado por (empleado): "
    "  Dirección local [Los Ombues 480, Valtiera. BsAs.]: "
    "  Devuelto y retirado por (cliente + DNI): ";
const std::string kDevolucionQuestions =
    "\n── Comprobante de DEVOLUCIÓN ──────────\n"
    "  Fecha [05/03/2025]: "
    "  Nombre completo del cliente: "
    "  Usuario MercadoLibre: "
    "  Número de pedido: "
    "  Producto (descripción): "
    "  SKU: "
    "  Observaciones [-]: "
    "  Recepcionado por (empleado): "
    "  Dirección local [Los Ombues 480, Valtiera. BsAs.]: "
    "  Devuelto por (cliente + DNI): ";

// Each answer ends in a newline, as typed at the console.
std::string lines(std::initializer_list<const char*> answers) {
  std::string s;
  for (const char* a : answers) s += std::string(a) + "\n";
  return s;
}

// Sorted so listings compare regardless of directory order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The words of a sheet's line at a baseline of the store copy, joined.
std::string line_at(const fs::path& pdf, double baseline, double x_from = 0, double x_to = 1e9) {
  std::string s;
  for (const Word& w : pdf_words(pdf, gc::PAGE_H)) {
    if (std::abs(w.baseline - baseline) < 0.05 && w.x0 >= x_from && w.x0 < x_to) {
      s += (s.empty() ? "" : " ") + w.text;
    }
  }
  return s;
}

class ConsoleForm : public ::testing::Test {
 protected:
  TempDir work;       // the operator's working folder
  TempDir resources;  // the resource folder, without icon unless a test puts one
  // Canonical because the program prints the resolved absolute path of the saved sheet.
  fs::path cwd() const { return fs::canonical(work.path()); }
  Outcome run(const std::string& input) { return run_sheets(work.path(), input, resources.path()); }
};

// The choice is trimmed; a final line without a newline still counts; empty answers, numbers other
// than 1-3 and words are invalid; end of input ends the program with status 0.
TEST_F(ConsoleForm, MenuAnswers) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"3 with blanks", " 3 \n", kMenu + kBye},
      {"3 as the last line, without line end", "3", kMenu + kBye},
      {"empty answer and 4", "\n4\n3\n", kMenu + kInvalid + kMenu + kInvalid + kMenu + kBye},
      {"a word, then the input ends", "salir\n", kMenu + kInvalid + kMenu + "\n  Fin de la entrada.\n"},
      {"no input at all", "", kMenu + "\n  Fin de la entrada.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(r.err, "");
    // The menu alone never writes a file.
    EXPECT_TRUE(files_in(work.path()).empty());
  }
}

// Empty answers everywhere: every question asked in order with its default
// shown, the defaults on the sheet, and the file named after an empty order.
TEST_F(ConsoleForm, EmptyAnswersTakeTheDefaults) {
  struct Case {
    const char* choice;
    std::string questions;
    int answers;
    const char* file;
    const char* done;
    const char* date_caption;
  };
  const Case cases[] = {
      {"1", kCambioQuestions, 14, "cambio_.pdf", "✓ Comprobante de Cambio generado: ", "FECHA:"},
      {"2", kDevolucionQuestions, 10, "devolucion_.pdf", "✓ Comprobante de Devolución generado: ", "Fecha:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // For CAMBIO, "1\n", then 14 empty answers, then "3\n" to quit.
    const std::string input = std::string(c.choice) + "\n" + std::string(c.answers, '\n') + "3\n";
    const Outcome r = run(input);
    const std::string path = (cwd() / c.file).string();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMenu + c.questions + c.done + path + "\n" + "\n  PDF guardado en: " + path + "\n" +
                         kMenu + kBye);
    ASSERT_TRUE(fs::exists(path));

    // Simplifies to PAGE_H/2 - 8: each sheet carries two copies, and the second copy's lines sit
    // this much lower than the first's.
    const double shift = (gc::PAGE_H - 12) - (gc::PAGE_H / 2 - 4);
    // Both copies carry the date line.
    for (const double s : {0.0, shift}) {
      EXPECT_EQ(line_at(path, 831.89 - s), std::string(c.date_caption) + " " + kFakeDate);
    }
    const bool cambio = std::string(c.choice) == "1";
    if (cambio) {
      EXPECT_EQ(line_at(path, 707.39), "Serial de producto Devuelto -");
      EXPECT_EQ(line_at(path, 668.39), "Serial de producto Retirado -");
      EXPECT_EQ(line_at(path, 655.39, 0, 290), "OBSERVACIONES: -");
      EXPECT_EQ(line_at(path, 655.39 - shift, 290), "Recepcionado en: Los Ombues 480, Valtiera. BsAs. Devue");
    } else {
      EXPECT_EQ(line_at(path, 694.39), "OBSERVACIONES: -");
      for (const double s : {0.0, shift}) {
        EXPECT_EQ(line_at(path, 707.39 - s, 0, 290), "Recepcionado en: Los Ombues 480, Valtiera. BsAs.");
      }
    }
    fs::remove(path);
  }
}

TEST_F(ConsoleForm, AnswersAreTrimmedAndNameTheFile) {
  // A DEVOLUCION with 10 padded answers, then a CAMBIO whose 14 answers are "", "Ana", "ana",
  // "123-456" and ten empties, then "3"; both sheets take their names from order "123-456".
  const Outcome r = run(lines({"2", "  01/02/2024 ", "\tJuan Pérez  ", " juanp", " 123-456 ", "Heladera", "HEL-1",
                           "  Golpe  ", "Carlos", " Av. Siempre Viva 742 ", "Juan DNI 1", "1", "", "Ana", "ana",
                           "123-456", "", "", "", "", "", "", "", "", "", "", "3"}));
  EXPECT_EQ(r.status, 0);
  // The hyphen in the order becomes an underscore.
  EXPECT_EQ(files_in(work.path()), (std::vector<std::string>{"cambio_123_456.pdf", "devolucion_123_456.pdf"}));
  const fs::path pdf = cwd() / "devolucion_123_456.pdf";
  EXPECT_NE(r.out.find("\n  PDF guardado en: " + pdf.string() + "\n"), std::string::npos);
  EXPECT_EQ(line_at(pdf, 831.89), "Fecha: 01/02/2024");
  EXPECT_EQ(line_at(pdf, 772.39), "Nombre Completo Juan Pérez");
  EXPECT_EQ(line_at(pdf, 759.39), "Usuario ML juanp");
  EXPECT_EQ(line_at(pdf, 746.39), "Numero de PEDIDO 123-456");
  EXPECT_EQ(line_at(pdf, 694.39), "OBSERVACIONES: Golpe");
  // The address and the employee share one line.
  EXPECT_EQ(line_at(pdf, 707.39), "Recepcionado en: Av. Siempre Viva 742 Recepcionado por: Carlos");
}

TEST(SheetFileName, KeepsTheSheetInTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"123-456", "cambio_123_456.pdf"},
      {"", "cambio_.pdf"},
      {"2000-0001-7", "cambio_2000_0001_7.pdf"},
      {"../../etc/passwd", "cambio_.._.._etc_passwd.pdf"},
      {"a\\b:c", "cambio_a_b_c.pdf"},
      {"x<y>z|w?v*\"", "cambio_x_y_z_w_v__.pdf"},
      {"tab\there\nnl", "cambio_tab_here_nl.pdf"},
      {"ñandú 7", "cambio_ñandú 7.pdf"},
  };
  for (const auto& [order, name] : cases) {
    SCOPED_TRACE(order);
    EXPECT_EQ(gc::sheet_file_name("cambio_", order), name);
  }
  EXPECT_EQ(gc::sheet_file_name("devolucion_", "9-9"), "devolucion_9_9.pdf");
}

TEST_F(ConsoleForm, OrderNumberCannotLeadOutOfTheFolder) {
  const fs::path inner = work.path() / "dentro";
  fs::create_directory(inner);
  // 10 answers for a DEVOLUCION, with "../fuera/x" as the fourth, the order number.
  const Outcome r = run_sheets(inner, lines({"2", "", "", "", "../fuera/x", "", "", "", "", "", "", "3"}),
                           resources.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files_in(work.path()), std::vector<std::string>{"dentro"});
  EXPECT_EQ(files_in(inner), std::vector<std::string>{"devolucion_.._fuera_x.pdf"});
}

TEST_F(ConsoleForm, InputEndingInsideAFormWritesNothing) {
  const Outcome r = run(lines({"2", "01/01/2025", "Ana"}));
  EXPECT_EQ(r.status, 0);
  // The question after the last answer has already been printed when input runs out.
  EXPECT_EQ(r.out, kMenu + kDevolucionQuestions.substr(0, kDevolucionQuestions.find("  Usuario")) +
                       "  Usuario MercadoLibre: \n  Fin de la entrada: el comprobante no se generó.\n");
  EXPECT_TRUE(files_in(work.path()).empty());
}

// A sheet that cannot be written (here a folder holds its name) is reported
// in one line, no success is claimed, and the menu goes on.
TEST_F(ConsoleForm, SheetThatCannotBeWrittenIsReportedAndTheMenuGoesOn) {
  // A folder that holds the sheet's name makes the write fail.
  fs::create_directory(work.path() / "cambio_77.pdf");
  // "1", three empty answers, order "77", then the other 10 answers.
  const Outcome r = run("1\n\n\n\n77\n" + std::string(10, '\n') + "3\n");
  EXPECT_EQ(r.status, 0);
  const std::string head = kMenu + kCambioQuestions + "\n  No se pudo guardar el PDF: ";
  const std::string tail = "\n" + kMenu + kBye;
  // `rfind(head, 0) == 0` checks that the output starts with `head`.
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  ASSERT_GT(r.out.size(), head.size() + tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The OS's reason sits between the fixed head and the menu that follows.
  const std::string reason = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  EXPECT_EQ(r.out.find("✓"), std::string::npos);
  EXPECT_EQ(r.out.find("PDF guardado en"), std::string::npos);
  // Nothing but the folder that was in the way: no partial or temporary file.
  EXPECT_EQ(files_in(work.path()), std::vector<std::string>{"cambio_77.pdf"});
  EXPECT_TRUE(fs::is_directory(work.path() / "cambio_77.pdf"));
}

// The logo is the resource folder's icon, or the placeholder without it.
TEST_F(ConsoleForm, LogoComesFromTheResourceFolder) {
  // Counts the placeholder words "S" on the sheet: two without an icon, none once the icon is in
  // place.
  auto placeholders = [](const fs::path& pdf) {
    int n = 0;
    for (const Word& w : pdf_words(pdf, gc::PAGE_H)) n += w.text == "S";
    return n;
  };
  // Order "sin-icono" is the fourth of 14 answers, and its hyphen becomes an underscore in the
  // file name.
  const std::string input = lines({"1", "", "", "", "sin-icono", "", "", "", "", "", "", "", "", "", "", "3"});
  ASSERT_EQ(run(input).status, 0);
  EXPECT_EQ(placeholders(work.path() / "cambio_sin_icono.pdf"), 2);

  // The icon must sit in the resource folder under `gc::kLogoFileName` for the sheet to use it.
  fs::copy_file(shipped_icon(), resources.path() / gc::kLogoFileName);
  const std::string with_icon = lines({"1", "", "", "", "con-icono", "", "", "", "", "", "", "", "", "", "", "3"});
  ASSERT_EQ(run(with_icon).status, 0);
  EXPECT_EQ(placeholders(work.path() / "cambio_con_icono.pdf"), 0);
}

}  // namespace
}  // namespace kv::test::sheets
