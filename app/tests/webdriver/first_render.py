#!/usr/bin/env python3
"""First render of the program's windows inside its own web views, read through WebKitWebDriver.

Usage: first_render.py <rure program> [runs] [--no-demo]
Run by hand (not a test): each run starts the program afresh with its demo data in private
folders (as drive.py does) and reads the mark "rure:first-render" (set once the window's view is
in the document, in ms from that document's start) from the main window, from the panel that
`rure --toggle` shows, and from the mini timer once "Show the mini timer" is switched on. Prints
the median, p95 and minimum of each. Measure a Release build configured with RURE_BUILD_TESTS=ON (only
test builds accept an automation session) and pass --no-demo (release builds refuse demo data: the
windows then render an empty store); a sanitizer build's figures say little.

The nudge window is left out: the program opens it only when its activity monitor has seen work
without a timer, which a fresh run does not show within a benchmark's time.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive import LIMIT, Driver  # noqa: E402

MARK = "return performance.getEntriesByName('rure:first-render').map((m) => m.startTime)"


def first_render(driver, limit=LIMIT):
    """The current window's mark, once it is there."""
    deadline = time.monotonic() + limit
    while True:
        marks = driver.session_call('POST', '/execute/sync', {'script': MARK, 'args': []})
        if marks:
            return marks[0]
        if time.monotonic() > deadline:
            raise RuntimeError('the window has no first-render mark')
        time.sleep(0.2)


def switch_to_view(driver, kind, limit=LIMIT):
    """Switches to the window whose view is `kind` ("main", "panel", "mini")."""
    deadline = time.monotonic() + limit
    while True:
        for handle in driver.session_call('GET', '/window/handles'):
            driver.session_call('POST', '/window', {'handle': handle})
            try:
                driver.find(f'//*[@data-view="{kind}"]', limit=1)
                return
            except RuntimeError:
                pass
        if time.monotonic() > deadline:
            raise RuntimeError(f'no window shows the {kind} view')
        time.sleep(0.5)


def one_run(program, demo):
    root = tempfile.mkdtemp(prefix='rure-first-render-')
    driver = None
    try:
        driver = Driver(program, root, demo=demo)
        figures = {}
        driver.switch_to('page=heute')
        figures['main'] = first_render(driver)

        toggled = subprocess.run([program, '--toggle'], env=driver.env, capture_output=True, text=True, timeout=LIMIT)
        if toggled.returncode != 0:
            raise RuntimeError(f'rure --toggle ended with {toggled.returncode}')
        switch_to_view(driver, 'panel')
        figures['panel'] = first_render(driver)

        driver.switch_to('page=heute')
        tray = '//*[self::a or self::button][normalize-space(.)="Tray & panel"]'
        driver.open_with('//*[self::a or self::button][contains(., "Settings")]', tray)
        switch = '//*[@data-settings-row="mini-timer"]//*[@role="switch"]'
        driver.open_with(tray, switch)
        if driver.session_call('GET', f'/element/{driver.find(switch)}/attribute/aria-checked') != 'true':
            driver.click_on(switch)
        switch_to_view(driver, 'mini')
        figures['mini'] = first_render(driver)
        return figures
    finally:
        if driver is not None:
            driver.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    args = [a for a in sys.argv[1:] if a != '--no-demo']
    demo = '--no-demo' not in sys.argv[1:]
    program = args[0]
    runs = int(args[1]) if len(args) > 1 else 7
    seen = {'main': [], 'panel': [], 'mini': []}
    for i in range(runs):
        try:
            for kind, ms in one_run(program, demo).items():
                seen[kind].append(ms)
        except RuntimeError as error:
            print(f'run {i + 1}: {error}')
    print(f'First render inside the program\'s web views ({runs} runs, ms from the document\'s start):')
    print('  window   median     p95     min  runs')
    for kind, times in seen.items():
        if not times:
            print(f'  {kind:<7}      —       —       —     0')
            continue
        ordered = sorted(times)
        p95 = ordered[min(len(ordered) - 1, -(-len(ordered) * 95 // 100) - 1)]
        print(f'  {kind:<7}{ordered[len(ordered) // 2]:7.1f} {p95:7.1f} {ordered[0]:7.1f} {len(times):5d}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
