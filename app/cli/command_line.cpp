/*
 * Turns the program's argument list into a CommandLine. Parse walks the arguments once, filling
 * fields, and returns a BadUsage result with a message at the first unknown option, missing value
 * or bad value. It then checks the options that only make sense together. The flags that pick a
 * mode (--check-update, --check-setup, --version, --help) are only noted during the walk and
 * applied after the checks, in rising precedence. Usage gives the help text shown beside a
 * BadUsage message or for --help.
 */
#include "app/cli/command_line.h"

namespace tl {

namespace {

// The tests --run accepts; contains() compares case-sensitively, so "OBD" is refused as an unknown
// test.
const QStringList kTests = {"all", "hvacpro", "supervisory", "obd", "driver"};
// The FIELD names --project accepts, compared case-sensitively; Usage spells the same names out in
// its own text, so a change here needs one there as well.
const QStringList kProjectFields = {"JobName",  "ProjectContract", "ProjectNumber", "Operator",
                                    "Location", "Address1",        "Address2",      "City",
                                    "Province", "PostalCode"};

// A fresh CommandLine with every other field at its default, so nothing parsed before the error
// reaches the caller.
CommandLine Bad(const QString& why) {
    CommandLine c;
    c.mode = CommandLine::Mode::BadUsage;
    c.error = why;
    return c;
}

}  // namespace

CommandLine CommandLine::Parse(const QStringList& args) {
    CommandLine c;
    // Mode-picking flags wait here until the walk ends, so where they stand on the line does not
    // matter.
    bool help = false, version = false, checkUpdate = false, checkSetup = false;
    // args[0] is the program itself.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as this option's value and moves i past it, so the value is
        // never read as an option; false when the option is the last argument. An empty next
        // argument is taken as a value and leaves the field empty, which the later checks treat as
        // not given.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--run") {
            if (!value(c.test)) return Bad("--run needs a test");
            if (!kTests.contains(c.test)) return Bad("unknown test: " + c.test);
            // Checked on both sides, here and under --monitor, because either option may come
            // first.
            if (c.mode == Mode::Monitor) return Bad("--run and --monitor exclude each other");
            c.mode = Mode::Run;
        } else if (a == "--monitor") {
            QString port;
            if (!value(port)) return Bad("--monitor needs a COM port or all");
            // The prefix is stripped case-insensitively, so "com7", "COM7" and "7" all give "7",
            // and "COM07" gives 7 through toInt; "COM0" and "256" are refused by the range check.
            if (port.startsWith("COM", Qt::CaseInsensitive)) port = port.mid(3);
            bool ok = false;
            const int n = port.toInt(&ok);
            if (port.compare("all", Qt::CaseInsensitive) == 0)
                c.monitorPort = "all";
            else if (ok && n >= 1 && n <= 255)
                c.monitorPort = QString::number(n);
            else
                return Bad("--monitor needs a COM port (COM1, 1) or all");
            if (c.mode == Mode::Run) return Bad("--run and --monitor exclude each other");
            c.mode = Mode::Monitor;
        } else if (a == "--duration") {
            QString seconds;
            if (!value(seconds)) return Bad("--duration needs seconds");
            bool ok = false;
            const double s = seconds.toDouble(&ok);
            // Written as a negation so a value that compares false both ways is refused too; the
            // cap is 366 days, 31,622,400 seconds.
            if (!ok || !(s > 0 && s <= 366.0 * 24 * 3600))
                return Bad("--duration needs seconds above 0");
            // Rounds to the nearest millisecond: 0.0016 s gives 1.6 + 0.5 = 2.1, kept as 2 ms.
            c.durationMs = qint64(s * 1000.0 + 0.5);
        } else if (a == "--capture") {
            if (!value(c.captureFile)) return Bad("--capture needs a file");
        } else if (a == "--report") {
            if (!value(c.reportFile)) return Bad("--report needs a file");
        } else if (a == "--json") {
            if (!value(c.jsonFile)) return Bad("--json needs a file");
        } else if (a == "--report-pdf") {
            if (!value(c.reportPdfFile)) return Bad("--report-pdf needs a file");
        } else if (a == "--compare") {
            if (!value(c.compareFile)) return Bad("--compare needs a file");
        } else if (a == "--tree") {
            c.printTree = true;
        } else if (a == "--project") {
            QString fv;
            if (!value(fv)) return Bad("--project needs FIELD=VALUE");
            const int eq = fv.indexOf('=');
            // eq < 1 refuses both a missing '=' (-1) and an empty field name (0). Only the first
            // '=' splits, so "City=A=B" gives City and "A=B", and "City=" gives an empty value.
            if (eq < 1 || !kProjectFields.contains(fv.left(eq)))
                return Bad("--project needs FIELD=VALUE with FIELD one of " +
                           kProjectFields.join(", "));
            // Repeats are appended, not replaced: a field given twice appears twice, in
            // command-line order.
            c.project.append({fv.left(eq), fv.mid(eq + 1)});
        } else if (a == "--demo") {
            c.demo = true;
        } else if (a == "--scenario") {
            if (!value(c.scenarioFile)) return Bad("--scenario needs a file");
        } else if (a == "--device-root") {
            if (!value(c.deviceRoot)) return Bad("--device-root needs a folder");
        } else if (a == "--com-dir") {
            if (!value(c.comDir)) return Bad("--com-dir needs a folder");
        } else if (a == "--data-dir") {
            if (!value(c.dataDir)) return Bad("--data-dir needs a folder");
        } else if (a == "--no-update-check") {
            c.noUpdateCheck = true;
        } else if (a == "--check-update") {
            checkUpdate = true;
        } else if (a == "--check-setup") {
            checkSetup = true;
        } else {
            return Bad("unknown option: " + a);
        }
    }
    // The combination checks run only after the walk, when every option is known.
    if (!c.scenarioFile.isEmpty() && !c.demo) return Bad("--scenario goes with --demo");
    // Mode can only be Window, Run or Monitor at this point, so Headless here means --run or
    // --monitor was given.
    if (!c.Headless() &&
        (c.printTree || !c.reportFile.isEmpty() || !c.project.isEmpty() || !c.jsonFile.isEmpty() ||
         !c.reportPdfFile.isEmpty() || !c.compareFile.isEmpty()))
        return Bad("--report, --tree, --project, --json, --report-pdf and --compare go with --run");
    if (c.mode == Mode::Monitor && !c.compareFile.isEmpty())
        return Bad("--compare goes with --run");
    // durationMs stays -1 unless --duration parsed, and a parsed one is always above 0, so >= 0
    // means it was given.
    if (c.durationMs >= 0 && c.mode != Mode::Monitor) return Bad("--duration goes with --monitor");
    // A capture is allowed with --monitor, or with --run when the test is supervisory or all.
    if (!c.captureFile.isEmpty() && c.mode != Mode::Monitor &&
        !(c.mode == Mode::Run && (c.test == "supervisory" || c.test == "all")))
        return Bad("--capture goes with --monitor or --run supervisory");
    if (checkUpdate) {
        // Checked before the mode changes, while Headless still reflects --run or --monitor.
        if (c.Headless()) return Bad("--check-update and --run exclude each other");
        c.mode = Mode::CheckUpdate;
    }
    if (checkSetup) {
        // Mode is still Window only when none of --run, --monitor and --check-update was given.
        if (c.mode != Mode::Window)
            return Bad("--check-setup goes with neither --run nor --check-update");
        c.mode = Mode::CheckSetup;
    }
    // --help overrides --version, which overrides every other mode. Both still pass through the
    // checks above, so "--help --foo" ends as BadUsage.
    if (version) c.mode = Mode::Version;
    if (help) c.mode = Mode::Help;
    return c;
}

// Fixed text: the tests and field names it lists are typed out again here, not taken from kTests
// or kProjectFields.
QString CommandLine::Usage() {
    return QStringLiteral(
        "Usage:\n"
        "  TernlinkDiagN2                      the window\n"
        "  TernlinkDiagN2 --run TEST [options] one run without a window;\n"
        "                                      TEST: all | hvacpro | supervisory | obd | driver\n"
        "    --report FILE        also save the run log to FILE, as File > Save writes it\n"
        "    --tree               after the log, print the results tree\n"
        "    --json FILE          also save the results as JSON; the layout is\n"
        "                         /usr/share/ternlinkdiagn2/results.schema.json\n"
        "    --report-pdf FILE    also save the report with the voltage pictures as PDF\n"
        "    --compare FILE       compare with the results JSON of an earlier run\n"
        "    --project F=V        project information for the report head, repeatable; F is one "
        "of\n"
        "                         JobName, ProjectContract, ProjectNumber, Operator, Location,\n"
        "                         Address1, Address2, City, Province, PostalCode\n"
        "  TernlinkDiagN2 --monitor COM|all [--duration SECONDS] [options]\n"
        "                                      listen only (nothing sent, the relay untouched) "
        "and\n"
        "                                      decode the N2 traffic; COM as COM1 or 1; ends "
        "after\n"
        "                                      the duration or on SIGINT/SIGTERM; --report, "
        "--tree,\n"
        "                                      --json and --report-pdf as with --run\n"
        "    --capture FILE       (with --monitor or --run supervisory) the frames heard, as\n"
        "                         pcapng (the Lua dissector is in /usr/share/ternlinkdiagn2/)\n"
        "  TernlinkDiagN2 --check-update       check for a newer version without a window\n"
        "  TernlinkDiagN2 --check-setup        why an adapter is missing or cannot be opened: one\n"
        "                                      finding per line; exit 0 every adapter is usable,\n"
        "                                      1 something needs attention, 2 no adapter\n"
        "options for runs and the setup check:\n"
        "  --demo               use the built-in virtual adapters instead of attached ones\n"
        "  --scenario FILE      with --demo: the virtual adapters described in FILE\n"
        "  --device-root DIR    find adapters under DIR instead of /\n"
        "  --com-dir DIR        COM numbers from the comN links in DIR\n"
        "  --data-dir DIR       folder for Serial.ini, the version files, TernlinkDiagN2.ini and\n"
        "                       the word of buses a run isolated\n"
        "                       instead of the per-user folders\n"
        "  --no-update-check    (window) skip the automatic update check\n"
        "  --help, --version\n");
}

}  // namespace tl
