#include <rure/storage/demo.hpp>

#include <rure/core/calc/calendar.hpp>

namespace rure::storage::demo {

namespace cal = core::calc::calendar;

std::vector<DemoClient> demo_clients() {
    return {
        {"Tannberg GmbH", "#E9B949", 120.0, "Website-Relaunch", "Website Relaunch", "Design-System & Komponenten",
         "Design system & components", 120.0, 2000.0, BudgetType::money, BudgetPeriod::total},
        {"Vestkyst AS", "#5B8DEF", 135.0, "Mobile App", "Mobile App", "iOS-App für den Außendienst",
         "iOS app for field service", 135.0, 0.0, std::nullopt, std::nullopt},
        {"Atelier Moosgrund GbR", "#43B888", 95.0, "Wartung & Support", "Maintenance & Support",
         "Monatliche Betreuung", "Monthly retainer", 95.0, 20.0, BudgetType::hours, BudgetPeriod::monthly},
        {"Quellwerk Labs", "#B57BE0", 140.0, "AI-Prototyp", "AI Prototype", "On-Device-Embeddings",
         "On-device embeddings", 140.0, 8.0, BudgetType::hours, BudgetPeriod::total},
    };
}

namespace {

DemoEntry entry(const char* de, const char* en, std::size_t project, std::uint32_t month, std::uint32_t day,
                std::uint32_t h1, std::uint32_t m1, std::uint32_t h2, std::uint32_t m2,
                std::optional<std::string> invoice = std::nullopt, bool billable = true) {
    return DemoEntry{de, en, project, std::move(invoice), DemoLocalTime{2026, month, day, h1, m1},
                     DemoLocalTime{2026, month, day, h2, m2}, billable};
}

}  // namespace

std::vector<DemoEntry> demo_entries() {
    return {
        entry("Komponenten-Bibliothek aufgebaut", "Built component library", 0, 6, 24, 9, 0, 11, 30),
        entry("Design-Review umgesetzt", "Implemented design review", 0, 6, 26, 13, 0, 16, 0),
        entry("Barrierefreiheit (WCAG) geprüft", "Checked accessibility (WCAG)", 0, 7, 1, 10, 0, 12, 15),
        entry("Authentifizierung implementiert", "Implemented authentication", 1, 6, 23, 9, 30, 12, 30),
        entry("Push-Benachrichtigungen angebunden", "Wired up push notifications", 1, 6, 25, 14, 0, 17, 30),
        entry("Code-Review & Refactoring", "Code review & refactoring", 1, 7, 1, 9, 0, 11, 0),
        entry("Hotfix-Deployment", "Hotfix deployment", 2, 6, 25, 9, 0, 10, 30),
        entry("Monitoring & Backups geprüft", "Checked monitoring & backups", 2, 7, 2, 15, 0, 16, 0),
        entry("Prototyp-Setup + Embeddings", "Prototype setup + embeddings", 3, 6, 23, 13, 30, 17, 30),
        entry("Modell-Feinabstimmung", "Model fine-tuning", 3, 7, 2, 9, 30, 12, 0),
        entry("Pairing: Navigations-Redesign", "Pairing: navigation redesign", 0, 6, 30, 10, 0, 12, 0),
        entry("Parallel-Session: API-Abstimmung", "Parallel session: API alignment", 1, 6, 30, 10, 0, 11, 30),
        entry("Bereitschaft: Incident-Begleitung", "On-call: incident support", 2, 6, 30, 10, 30, 12, 0),
        entry("Kickoff & Konzept", "Kickoff & concept", 0, 2, 12, 9, 0, 13, 0, "urn:kg:invoice:demo-2026-001"),
        entry("Discovery-Workshop", "Discovery workshop", 1, 2, 18, 10, 0, 16, 0, "urn:kg:invoice:demo-2026-002"),
        entry("Machbarkeitsstudie", "Feasibility study", 3, 3, 3, 14, 0, 17, 0),
        entry("Quartals-Wartung", "Quarterly maintenance", 2, 5, 20, 9, 0, 12, 0),
        entry("Grid-System & Tokens", "Grid system & tokens", 0, 6, 8, 9, 30, 12, 30),
        entry("Offline-Sync-Konzept", "Offline sync concept", 1, 6, 10, 14, 0, 17, 30),
        entry("Abend-Session: Benchmarks", "Evening session: benchmarks", 3, 6, 11, 20, 0, 22, 30),
        entry("Dependency-Updates", "Dependency updates", 2, 6, 15, 10, 0, 11, 0),
        entry("Nachtschicht: Deploy", "Night shift: deploy", 0, 6, 17, 21, 0, 23, 0),
        entry("Kartenansicht gebaut", "Built map view", 1, 6, 18, 9, 0, 12, 0),
        entry("Interne Doku & Aufräumen", "Internal docs & cleanup", 0, 6, 24, 16, 0, 17, 0, std::nullopt, false),
        entry("Interne Projektplanung", "Internal project planning", 0, 7, 1, 14, 0, 14, 45, std::nullopt, false),
    };
}

UtcDateTime local_instant(const DemoLocalTime& t) {
    const UtcDateTime epoch{};
    if (t.year < -262'143 || t.year > 262'142) return epoch;
    if (t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59) return epoch;
    const auto date = core::time::Date::from_ymd(t.year, t.month, t.day);
    if (!date) return epoch;
    static const std::optional<cal::LocalCalendar> berlin = cal::LocalCalendar::for_zone("Europe/Berlin");
    if (!berlin) return epoch;
    const cal::LocalDateTime wall = cal::LocalDateTime::at(*date, t.hour, t.minute);
    const UtcDateTime instant = cal::from_local(*berlin, wall);
    // A skipped wall-clock time resolves to another local time; it does not occur.
    if (cal::to_local(*berlin, instant) != wall) return epoch;
    return instant;
}

}  // namespace rure::storage::demo
