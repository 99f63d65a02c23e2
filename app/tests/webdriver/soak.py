#!/usr/bin/env python3
"""A long run of the real rure, driven through its command interface from a WebDriver session
(tests/webdriver/drive.py starts it in private folders), to watch for resources that grow with
use: between rounds it samples the program's open files, threads and resident memory, and at
the end its context switches per thread while idle with one running timer.

Each round starts, switches and stops timers, adds, edits and deletes entries (the stored data
stays the same size), changes a setting, reads the snapshot, a report, the timeline and the
week's entries; every fifth round shows and hides the panel with `rure --toggle`. Meanwhile
agent sessions start and end in the suite container's ai-sessions folder and other files of
the container come and go. With --webhook, a webhook to a host that cannot be reached gets
every entry event. At the end the program is asked to quit; a sanitizer build then reports
its leaks in driver.log.

Usage: soak.py <rure> <rounds> <idle-seconds> [--demo] [--webhook]
Not a test: nothing is checked; it prints the figures.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive  # noqa: E402

program, rounds, idle = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
demo = '--demo' in sys.argv
webhook = '--webhook' in sys.argv
root = tempfile.mkdtemp(prefix='rure-soak-')
home = os.path.join(root, 'home')
os.makedirs(os.path.join(home, 'Downloads'), exist_ok=True)
os.environ['HOME'] = home
os.environ['XDG_CONFIG_HOME'] = os.path.join(home, '.config')
os.environ['XDG_DATA_HOME'] = os.path.join(home, '.local/share')
os.environ['XDG_CACHE_HOME'] = os.path.join(home, '.cache')
print('root', root, flush=True)


def children(pid):
    out = []
    for p in os.listdir('/proc'):
        if not p.isdigit():
            continue
        try:
            st = open(f'/proc/{p}/stat').read()
        except OSError:
            continue
        rest = st[st.rfind(')') + 2:].split()
        if int(rest[1]) == pid:
            out.append(int(p))
    return out


def find_rure(driver):
    for _ in range(100):
        for c in children(driver.process.pid):
            comm = open(f'/proc/{c}/comm').read().strip()
            if comm.startswith('rure'):
                return c
        time.sleep(0.2)
    raise RuntimeError('no rure')


def sample(pid):
    fds = len(os.listdir(f'/proc/{pid}/fd'))
    status = dict(l.split(':', 1) for l in open(f'/proc/{pid}/status') if ':' in l)
    threads = int(status['Threads'])
    rss = int(status['VmRSS'].split()[0])
    cs = {}
    for t in os.listdir(f'/proc/{pid}/task'):
        try:
            s = dict(l.split(':', 1) for l in open(f'/proc/{pid}/task/{t}/status') if ':' in l)
            comm = open(f'/proc/{pid}/task/{t}/comm').read().strip()
        except OSError:
            continue
        n = int(s['voluntary_ctxt_switches']) + int(s['nonvoluntary_ctxt_switches'])
        cs[f'{t}:{comm}'] = n
    kinds = {}
    for fd in os.listdir(f'/proc/{pid}/fd'):
        try:
            target = os.readlink(f'/proc/{pid}/fd/{fd}')
        except OSError:
            continue
        k = target.split(':')[0] if ':' in target and not target.startswith('/') else (
            'file:' + target if target.startswith('/') else target)
        if k.startswith('anon_inode'):
            k = target
        kinds[k] = kinds.get(k, 0) + 1
    return {'fd': fds, 'threads': threads, 'rss_kb': rss, 'cs': cs, 'kinds': kinds}


def brief(s):
    return f"fd={s['fd']} threads={s['threads']} rss={s['rss_kb']//1024}MB"


JS = r'''
const done = arguments[arguments.length - 1];
const round = arguments[0];
const ipc = window.__RURE_IPC__;
const call = (c, a) => ipc.invoke(c, a || {});
(async () => {
  const log = [];
  const safe = async (c, a) => { try { return await call(c, a); } catch (e) { log.push(c + ': ' + JSON.stringify(e)); return null; } };
  let catalog = await safe('get_catalog');
  if (catalog && (catalog.projects || []).length === 0) {
    for (const n of ['Acme', 'Globex']) {
      const cid = await safe('create_client', {input: {name: n, hourlyRate: 80, color: null, currencyCode: null, roundingIncrementMinutes: 0, roundingMode: null}});
      for (const p of ['Web', 'App']) await safe('create_project', {input: {clientId: cid, name: n + ' ' + p, projectDescription: null, hourlyRate: 90, billableDefault: true, roundingIncrementMinutes: 0, roundingMode: null, budgetType: null, budgetAmount: 0, budgetPeriod: null}});
    }
    catalog = await safe('get_catalog');
  }
  const projects = [];
  for (const cl of (catalog && catalog.clients) || []) for (const p of cl.projects || []) projects.push([cl.id, p.id]);
  if (projects.length === 0 && catalog && catalog.projects) for (const p of catalog.projects) projects.push([p.clientId, p.id]);
  if (projects.length === 0) { done({log: ['no projects: ' + JSON.stringify(catalog).slice(0, 300)]}); return; }
  if (round === 0 && arguments[1]) {
    log.push('webhook ' + JSON.stringify(await safe('save_webhook', {input: {id: null, name: 'soak', url: 'https://hooks.soak-receiver.example.com/in', events: ['time_entry_created', 'time_entry_updated', 'time_entry_deleted'], isActive: true, secret: 's3cret', retryAttempts: 2, timeoutMs: 2000}})));
  }
  for (let i = 0; i < 10; i++) {
    const [cid, pid] = projects[(round * 10 + i) % projects.length];
    const [cid2, pid2] = projects[(round * 10 + i + 1) % projects.length];
    const made = [];
    made.push(await safe('start_timer', {request: {projectId: pid, description: 'soak ' + round + '.' + i, mode: 'replace', backdateToUntracked: false, source: 'panel'}}));
    made.push(await safe('start_timer', {request: {projectId: pid2, description: 'switch ' + round + '.' + i, mode: 'replace', backdateToUntracked: false, source: 'panel'}}));
    made.push(await safe('start_timer', {request: {projectId: pid, description: 'par ' + round + '.' + i, mode: 'parallel', backdateToUntracked: false, source: 'panel'}}));
    await safe('stop_all_timers');
    for (const m of made) if (typeof m === 'string') await safe('delete_entry', {entryId: m, unlockInvoiced: false});
    const day = new Date(Date.UTC(2026, 10, 1 + (i % 28), 8, 0, 0));
    const end = new Date(day.getTime() + 3600e3);
    const id = await safe('add_manual_entry', {input: {clientId: cid, projectId: pid, description: 'manual ' + round + '.' + i, notes: null, billable: true, startTime: day.toISOString(), endTime: end.toISOString()}});
    if (id) {
      await safe('update_entry', {entryId: id, input: {clientId: cid2, projectId: pid2, description: 'edited ' + round + '.' + i, notes: 'n', billable: false, startTime: day.toISOString(), endTime: new Date(end.getTime() + 60e3).toISOString(), unlockInvoiced: false}});
      await safe('get_entry', {entryId: id});
      await safe('delete_entry', {entryId: id, unlockInvoiced: false});
    }
    await safe('update_settings', {patch: {activityCaptureTitles: (i % 2) === 0}});
    await safe('get_snapshot');
    await safe('get_report', {query: {period: 'thisMonth'}});
    await safe('get_day_timeline', {dayOffset: 0});
    await safe('list_entries', {period: 'thisWeek'});
    await safe('list_webhooks');
  }
  const p = projects[round % projects.length][1];
  if (window.__soakLeft) { await safe('stop_all_timers'); await safe('delete_entry', {entryId: window.__soakLeft, unlockInvoiced: false}); }
  window.__soakLeft = await safe('start_timer', {request: {projectId: p, description: 'left running', mode: 'replace', backdateToUntracked: false, source: 'panel'}});
  done({log});
})();
'''


def run_round(driver, r):
    return driver.session_call('POST', '/execute/async', {'script': JS, 'args': [r, webhook]})


def main():
    driver = drive.Driver(program, root, demo=demo)
    try:
        if demo:
            driver.switch_to('page=heute')
        else:
            time.sleep(5)
            handles = driver.session_call('GET', '/window/handles')
            driver.session_call('POST', '/window', {'handle': handles[0]})
            driver.find('//*[@data-view]')
        pid = find_rure(driver)
        print('pid', pid, flush=True)
        # Agent sessions start and end (each lives longer than the tracker's drain period); other
        # files of the suite container come and go.
        sessions = os.path.join(root, 'rerud', 'ai-sessions')
        stop = threading.Event()

        def churn():
            n = 0
            while not stop.is_set():
                os.makedirs(sessions, exist_ok=True)
                sid = f's{n}'
                path = os.path.join(sessions, f'claude-{sid}.jsonl')
                ts = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())
                with open(path, 'a') as f:
                    for kind in ('start', 'activity'):
                        f.write(json.dumps({'tool': 'claude', 'sessionId': sid, 'cwd': f'/w/p{n % 3}', 'kind': kind,
                                            'timestamp': ts}) + '\n')
                time.sleep(7)
                with open(path, 'a') as f:
                    f.write(json.dumps({'tool': 'claude', 'sessionId': sid, 'cwd': f'/w/p{n % 3}', 'kind': 'end',
                                        'timestamp': time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}) + '\n')
                if n % 5 == 4:
                    os.remove(path)
                other = os.path.join(root, 'rerud', f'soak-{n % 7}.tmp')
                with open(other, 'w') as f:
                    f.write(str(n))
                if n % 2:
                    os.remove(other)
                n += 1
                time.sleep(0.5)

        churner = threading.Thread(target=churn, daemon=True)
        churner.start()
        start = sample(pid)
        print('start', brief(start), json.dumps(start['kinds']), flush=True)
        samples = [start]
        t0 = time.monotonic()
        for r in range(rounds):
            result = run_round(driver, r)
            if result.get('log'):
                print('round', r, 'errors', result['log'][:5], flush=True)
            if r % 5 == 4:
                subprocess.run([program, '--toggle'], env=driver.env, capture_output=True, timeout=60)
                time.sleep(0.3)
                subprocess.run([program, '--toggle'], env=driver.env, capture_output=True, timeout=60)
            if r % 10 == 9:
                s = sample(pid)
                samples.append(s)
                print(time.strftime('%H:%M:%S'), f'after {r + 1} rounds ({time.monotonic() - t0:.0f}s)', brief(s), json.dumps(s['kinds']), flush=True)
        stop.set()
        end = sample(pid)
        print('after ops', brief(end), json.dumps(end['kinds']), flush=True)
        time.sleep(5)
        a = sample(pid)
        time.sleep(idle)
        b = sample(pid)
        print('idle', idle, 's', brief(b), flush=True)
        for k in sorted(b['cs']):
            if k in a['cs']:
                d = b['cs'][k] - a['cs'][k]
                if d:
                    print(f'  {k}: {d} switches ({d / idle:.2f}/s)')
        try:
            driver.session_call('POST', '/execute/async', {'script': "const d = arguments[arguments.length-1]; window.__RURE_IPC__.invoke('quit_app', {}).then(() => d(1), () => d(0)); setTimeout(() => d(2), 2000);", 'args': []})
        except Exception as e:
            print('quit', e)
        for _ in range(600):
            if not os.path.exists(f'/proc/{pid}'):
                break
            time.sleep(0.1)
        print('exited', not os.path.exists(f'/proc/{pid}'), flush=True)
        with open(os.path.join(root, 'samples.json'), 'w') as out:
            json.dump({'samples': samples, 'idle_a': a, 'idle_b': b}, out)
    finally:
        driver.close()
        print('log', os.path.join(root, 'driver.log'))


main()
