"""An independent reckoning of the report from the same store file: sqlite3 and zoneinfo only.

Usage: reports_oracle.py DB NOW_UNIX ZONE PERIOD [DEFAULT_CURRENCY [both]]
Prints the report as JSON with the web UI's keys (with "both": {"report": the report, "exports":
the CSV rows of the period and every client's timesheet of it}); instants are Unix seconds, names of missing
records are the text keys themselves. Every entry is priced without rounding except where a
client or project sets an increment (mode "up", "down" or "nearest"), the default rule is 1 min.
"""
import json
import math
import sqlite3
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

db, now_unix, zone, period = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
default_currency = sys.argv[5] if len(sys.argv) > 5 else "EUR"
with_exports = len(sys.argv) > 6 and sys.argv[6] == "both"
tz = ZoneInfo(zone)
now = datetime.fromtimestamp(now_unix, timezone.utc)
local_now = now.astimezone(tz)


def ts(text):
    if text is None:
        return None
    return datetime.fromisoformat(text.replace(" ", "T")).replace(tzinfo=timezone.utc)


def unix(t):
    return int(t.timestamp())


def midnight(d):
    return datetime(d.year, d.month, d.day, tzinfo=tz)


def utc(local):
    return local.astimezone(timezone.utc)


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


con = sqlite3.connect(db)
clients = {r[0].lower(): dict(zip(("id", "name", "currency", "rate", "inc", "mode"), r)) for r in con.execute(
    "SELECT id, name, currency_code, hourly_rate, rounding_increment_minutes, rounding_mode FROM client")}
projects = {r[0].lower(): dict(zip(("id", "client", "name", "rate", "inc", "mode", "btype", "amount", "bperiod", "active"), r))
            for r in con.execute("SELECT id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode, "
                                 "budget_type, budget_amount, budget_period, is_active FROM project")}
entries = [dict(zip(("id", "client", "project", "start", "duration", "running", "billable", "invoice", "frozen",
                     "description", "notes", "end"), r))
           for r in con.execute("SELECT id, client_id, project_id, start_time, duration, is_running, billable, "
                                "kg_invoice_ref, frozen_earnings, entry_description, notes, end_time FROM time_entry")]
for e in entries:
    e["start"] = ts(e["start"])
    e["end"] = ts(e["end"])


def client_of(e):
    return clients.get((e["client"] or "").lower()) if e["client"] else None


def project_of(e):
    return projects.get((e["project"] or "").lower()) if e["project"] else None


def minutes(e):
    if e["running"] and e["start"]:
        return max(0, int((now - e["start"]).total_seconds() // 60))
    return e["duration"]


def billed(e):
    m = minutes(e)
    p, c = project_of(e), client_of(e)
    inc, mode = 1, "nearest"
    if p and p["inc"] and p["inc"] > 0:
        inc, mode = p["inc"], p["mode"] or "nearest"
    elif c and c["inc"] and c["inc"] > 0:
        inc, mode = c["inc"], c["mode"] or "nearest"
    if inc < 2:
        return max(0, m)
    if mode == "up":
        r = -(-m // inc) * inc
    elif mode == "down":
        r = (m // inc) * inc
    else:
        r = round_half_away(m / inc) * inc
    return max(0, r)


def rate(e):
    p, c = project_of(e), client_of(e)
    if p and p["rate"] > 0:
        return p["rate"]
    return c["rate"] if c else 0.0


def invoiced(e):
    return bool(e["invoice"])


def earnings(e):
    if invoiced(e) and e["frozen"] is not None:
        return e["frozen"]
    if e["billable"]:
        return billed(e) / 60.0 * rate(e)
    return 0.0


def currency(c):
    return c["currency"] if c and c["currency"] else default_currency


def bounds(unit, t):
    loc = t.astimezone(tz)
    if unit == "day":
        s = midnight(loc)
        return utc(s), utc(s + timedelta(days=1))
    if unit == "week":
        s = midnight(loc) - timedelta(days=loc.weekday())  # Monday first
        s = midnight(s)
        return utc(s), utc(midnight(s + timedelta(days=7)))
    if unit == "month":
        s = datetime(loc.year, loc.month, 1, tzinfo=tz)
        e = datetime(loc.year + (loc.month == 12), loc.month % 12 + 1, 1, tzinfo=tz)
        return utc(s), utc(e)
    s = datetime(loc.year, 1, 1, tzinfo=tz)
    return utc(s), utc(datetime(loc.year + 1, 1, 1, tzinfo=tz))


def back(unit, n):
    loc = local_now
    if unit == "week":
        return utc(loc - timedelta(weeks=n))
    if unit == "month":
        m = loc.month - 1 - n
        y = loc.year + m // 12
        m = m % 12 + 1
        return utc(loc.replace(year=y, month=m, day=min(loc.day, 28)))
    return utc(loc.replace(year=loc.year - n))


ranges = {
    "thisWeek": (bounds("week", now), bounds("week", back("week", 1))),
    "lastWeek": (bounds("week", back("week", 1)), bounds("week", back("week", 2))),
    "thisMonth": (bounds("month", now), bounds("month", back("month", 1))),
    "lastMonth": (bounds("month", back("month", 1)), bounds("month", back("month", 2))),
    "thisYear": (bounds("year", now), bounds("year", back("year", 1))),
    "allTime": ((None, None), None),
}
rng, cmp_rng = ranges[period]


def in_range(e, r):
    s, t = r
    return e["start"] is not None and (s is None or e["start"] >= s) and (t is None or e["start"] < t)


def kpis(es):
    counted = [e for e in es if client_of(e)]
    total = sum(minutes(e) for e in counted)
    bill = sum(minutes(e) for e in counted if e["billable"])
    by = {}
    for e in counted:
        by[currency(client_of(e))] = by.get(currency(client_of(e)), 0.0) + earnings(e)
    items = [{"code": k, "amount": by[k]} for k in sorted(by)]
    return {"totalMinutes": total, "billableMinutes": bill, "earningsByCurrency": items,
            "billableShare": bill / total if total >= 1 else 0.0,
            "effectiveRate": items[0]["amount"] / (total / 60.0) if len(items) == 1 and total >= 1 else None}


report_entries = sorted([e for e in entries if in_range(e, rng)], key=lambda e: e["start"])
out = {"kpis": kpis(report_entries),
       "previousKpis": kpis([e for e in entries if in_range(e, cmp_rng)]) if cmp_rng else None}

rows = {}
order = []
for e in report_entries:
    c = client_of(e)
    if not c:
        continue
    key = c["id"].lower()
    if key not in rows:
        rows[key] = {"id": c["id"], "name": c["name"] if c["name"] is not None else "reports.unknownClient",
                     "currencyCode": currency(c), "billableMinutes": 0, "internalMinutes": 0, "totalMinutes": 0,
                     "earnings": 0.0, "projects": [], "_p": {}}
        order.append(key)
    row = rows[key]
    p = project_of(e)
    pkey = p["id"] if p else "none:" + c["id"]
    if pkey.lower() not in row["_p"]:
        prow = {"id": pkey, "name": p["name"] if p and p["name"] is not None else "reports.noProject",
                "billableMinutes": 0, "internalMinutes": 0, "totalMinutes": 0, "earnings": 0.0}
        row["_p"][pkey.lower()] = prow
        row["projects"].append(prow)
    prow = row["_p"][pkey.lower()]
    kind = "billableMinutes" if e["billable"] else "internalMinutes"
    for r in (row, prow):
        r[kind] += minutes(e)
        r["totalMinutes"] += minutes(e)
        r["earnings"] += earnings(e)
out["clients"] = []
for key in order:
    row = rows.pop(key)
    del row["_p"]
    row["projects"].sort(key=lambda p: -p["totalMinutes"])
    out["clients"].append(row)
out["clients"].sort(key=lambda r: -r["earnings"])

granularity = {"allTime": "month", "thisYear": "week"}.get(period, "day")
start = rng[0] or min((e["start"] for e in report_entries if client_of(e)), default=None)
end = rng[1] or now
buckets = []
if start is not None and start < end:
    b, _ = bounds(granularity, start)
    while len(buckets) < 1200:
        loc = b.astimezone(tz)
        if granularity == "day":
            n = utc(midnight(loc + timedelta(days=1)))
        elif granularity == "week":
            n = utc(midnight(loc + timedelta(days=7)))
        else:
            n = bounds("month", b)[1]
        buckets.append([b, n, 0.0, 0.0])
        if not n < end:
            break
        b = n
spans = [(e["start"], e["start"] + timedelta(minutes=minutes(e)), e["billable"])
         for e in report_entries if client_of(e) and minutes(e) > 0]
for s, t, bill in spans:
    for bk in buckets:
        ov = (min(t, bk[1]) - max(s, bk[0])).total_seconds()
        if ov > 0:
            bk[2 if bill else 3] += ov
timeline = []
for b, n, bs, ins in buckets:
    bm, im = round_half_away(bs / 60), round_half_away(ins / 60)
    timeline.append({"start": unix(b), "billableMinutes": bm, "internalMinutes": im, "totalMinutes": bm + im,
                     "isWeekend": granularity == "day" and b.astimezone(tz).weekday() >= 5})
filled = [b["totalMinutes"] for b in timeline if b["totalMinutes"] > 0]
out["timeline"] = {"granularity": granularity, "buckets": timeline,
                   "averageMinutes": round_half_away(sum(filled) / len(filled)) if filled else 0}

grid = [[0.0] * 24 for _ in range(7)]
for s, t, _ in spans:
    slot = utc(s.astimezone(tz).replace(minute=0, second=0, microsecond=0))  # the local hour holding the start
    while slot < t:
        ov = (min(t, slot + timedelta(hours=1)) - max(s, slot)).total_seconds()
        if ov > 0:
            loc = slot.astimezone(tz)
            grid[loc.weekday()][loc.hour] += ov
        slot += timedelta(hours=1)
out["rhythm"] = [[round_half_away(x / 60) for x in row] for row in grid]

month0, month1 = bounds("month", now)
since = now - timedelta(seconds=1209600)
month_days = (datetime(local_now.year + (local_now.month == 12), local_now.month % 12 + 1, 1)
              - datetime(local_now.year, local_now.month, 1)).days


def runway(left, daily):
    # No day after the year 9999 (or for an endless budget) can be named.
    if not (daily > 0 and left > 0):
        return None
    try:
        return unix(now + timedelta(days=left / daily))
    except OverflowError:
        return None


budgets = []
for p in sorted([p for p in projects.values() if p["active"] and p["btype"]],
                key=lambda p: (p["name"] is not None, (p["name"] or "").encode())):
    if not p["amount"] > 0:
        continue
    own = [e for e in entries if e["billable"] and e["project"] and e["project"].lower() == p["id"].lower()]
    monthly = p["bperiod"] == "monthly"
    sel = [e for e in own if not monthly or (e["start"] and month0 <= e["start"] < month1)]
    use = (lambda es: sum(earnings(e) for e in es)) if p["btype"] == "money" else (lambda es: float(sum(minutes(e) for e in es)))
    consumed = use(sel)
    limit = p["amount"] * 60 if p["btype"] == "hours" else p["amount"]
    daily = use([e for e in own if e["start"] and e["start"] >= since]) / 14
    c = clients.get((p["client"] or "").lower())
    frac = consumed / limit
    budgets.append({"projectId": p["id"], "projectName": p["name"] if p["name"] is not None else "project.unknown",
                    "clientName": c["name"] if c and c["name"] is not None else "client.unknown",
                    "currencyCode": currency(c), "budgetType": p["btype"], "consumed": consumed, "limit": limit,
                    "fraction": frac,
                    "paceFraction": local_now.day / month_days if monthly else None,
                    "state": "over" if frac > 1 + 1e-9 else "tight" if frac >= 0.85 - 1e-9 else "onTrack",
                    "runway": runway(limit - consumed, daily),
                    "dailyAverage": daily})
out["budgets"] = budgets

stopped = sorted([e for e in entries if e["billable"] and not e["running"]],
                 key=lambda e: e["start"] or datetime.min.replace(tzinfo=timezone.utc), reverse=True)
is_open = [e for e in stopped if client_of(e) and e["start"] and not invoiced(e)]


def age(e):
    # Wall-clock days truncated toward zero: a day is only full at the same time of day.
    start = e["start"].astimezone(tz)
    days = (local_now.date() - start.date()).days
    if days > 0 and local_now.time() < start.time():
        days -= 1
    elif days < 0 and local_now.time() > start.time():
        days += 1
    return days


def slot(a):
    return "under30" if a < 30 else "days30to60" if a < 60 else "over60"


totals = {}
aging = {"under30": 0.0, "days30to60": 0.0, "over60": 0.0}
for e in is_open:
    code = currency(client_of(e))
    totals[code] = totals.get(code, 0.0) + earnings(e)
    aging[slot(age(e))] += earnings(e)
out["openItems"] = {"openMinutes": sum(e["duration"] for e in is_open),
                    "totalsByCurrency": [{"code": k, "amount": totals[k]} for k in sorted(totals)],
                    "oldestDays": max([0] + [age(e) for e in is_open]) if is_open else None,
                    "aging": dict(currencyCode=next(iter(totals)), **aging) if len(totals) == 1 else None}

year0, year1 = bounds("year", now)
inv = {}
for e in stopped:
    if client_of(e) and invoiced(e) and e["start"] and year0 <= e["start"] < year1:
        code = currency(client_of(e))
        inv[code] = inv.get(code, 0.0) + earnings(e)
out["invoicedThisYear"] = [{"code": k, "amount": inv[k]} for k in sorted(inv) if inv[k] > 0]

by_client = []
for e in is_open:
    c = client_of(e)
    row = next((r for r in by_client if r["clientId"].lower() == c["id"].lower()), None)
    if row is None:
        row = {"clientId": c["id"], "openMinutes": 0, "currencyCode": currency(c), "amount": 0.0,
               "oldestStart": e["start"], "under30": 0.0, "days30to60": 0.0, "over60": 0.0}
        by_client.append(row)
    row["openMinutes"] += e["duration"]
    row["amount"] += earnings(e)
    row[slot(age(e))] += earnings(e)
    row["oldestStart"] = min(row["oldestStart"], e["start"])
by_client.sort(key=lambda r: -r["amount"])
for r in by_client:
    r["oldestStart"] = unix(r["oldestStart"])
out["openByClient"] = by_client
if not with_exports:
    print(json.dumps(out))
    sys.exit(0)


def local_text(t):
    return t.astimezone(tz).strftime("%Y-%m-%d %H:%M:%S") if t else None


csv_rows = []
for e in report_entries:
    c, p = client_of(e), project_of(e)
    csv_rows.append({"currency": currency(c), "client": c["name"] if c else None, "project": p["name"] if p else None,
                     "description": e["description"], "notes": e["notes"], "rawMinutes": minutes(e),
                     "billedMinutes": billed(e), "hourlyRate": rate(e), "earnings": earnings(e),
                     "start": local_text(e["start"]), "end": local_text(e["end"]), "billable": bool(e["billable"])})

sheets = {}
for c in clients.values():
    own = [e for e in report_entries if e["client"] and e["client"].lower() == c["id"].lower()]
    lines = [e for e in own if not e["running"]]
    first = rng[0] or min((e["start"] for e in own), default=None)
    period_start = first.astimezone(tz).date() if first else local_now.date()
    sheets[c["id"]] = {"clientName": c["name"] if c["name"] is not None else "client.unknown",
                       "currency": currency(c), "periodStart": period_start.isoformat(),
                       "rows": [{"description": e["description"] or "\u2014", "minutes": e["duration"],
                                 "amount": earnings(e), "billable": bool(e["billable"])} for e in lines],
                       "totalMinutes": sum(e["duration"] for e in lines),
                       "billableMinutes": sum(e["duration"] for e in lines if e["billable"]),
                       "totalAmount": sum(earnings(e) for e in lines)}
print(json.dumps({"report": out, "exports": {"csv": csv_rows, "timesheets": sheets}}))
