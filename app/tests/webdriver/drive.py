#!/usr/bin/env python3
"""Drives the real rure through WebKitWebDriver, as a user would click and type.

Usage: drive.py <rure program> <scenario>
The program starts with private folders (RURE_DATA_DIR, RURE_CONFIG_DIR, RERUD_CONTAINER_DIR
under a temporary folder) and its demo data; the scenario's checks read rure.sqlite with the
sqlite3 shell. Exit status 0 when every check held; the reason otherwise.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SHIFT = '\ue008'
ENTER = '\ue007'
TAB = '\ue004'
RELEASE = '\ue000'


class Driver:
    def __init__(self, program, root):
        env = dict(os.environ,
                   RURE_DATA_DIR=os.path.join(root, 'data'),
                   RURE_CONFIG_DIR=os.path.join(root, 'config'),
                   RERUD_CONTAINER_DIR=os.path.join(root, 'rerud'),
                   RURE_SECRET_STORE='memory',
                   RURE_DEMO='1',
                   RURE_LOG='debug',
                   NO_COLOR='1')
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        port = probe.getsockname()[1]
        probe.close()
        self.base = f'http://127.0.0.1:{port}'
        self.log = open(os.path.join(root, 'driver.log'), 'w')
        self.process = subprocess.Popen(['WebKitWebDriver', f'--port={port}'], env=env,
                                        stdout=self.log, stderr=self.log, start_new_session=True)
        deadline = time.monotonic() + 30
        while True:
            try:
                urllib.request.urlopen(self.base + '/status', timeout=1)
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise RuntimeError('WebKitWebDriver did not answer')
                time.sleep(0.1)
        capabilities = {'webkitgtk:browserOptions': {'binary': program, 'args': ['--automation']}}
        session = self.call('POST', '/session', {'capabilities': {'alwaysMatch': capabilities}}, timeout=180)
        self.session = f'/session/{session["sessionId"]}'

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer)['value']
        except urllib.error.HTTPError as error:
            value = json.load(error)['value']
            raise RuntimeError(f'{method} {path}: {value.get("error")}: {value.get("message")}') from None

    def session_call(self, method, path, body=None):
        return self.call(method, self.session + path, body)

    def switch_to(self, page):
        """Switches to the window whose document has `page` in its URL."""
        for handle in self.session_call('GET', '/window/handles'):
            self.session_call('POST', '/window', {'handle': handle})
            if page in self.session_call('GET', '/url'):
                return
        raise RuntimeError(f'no window shows {page}')

    def find(self, xpath, limit=30):
        deadline = time.monotonic() + limit
        while True:
            try:
                found = self.session_call('POST', '/element', {'using': 'xpath', 'value': xpath})
                return next(iter(found.values()))
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise RuntimeError(f'nothing matches {xpath}') from None
                time.sleep(0.2)

    def click(self, element):
        self.session_call('POST', f'/element/{element}/click', {})

    def type(self, element, text):
        self.session_call('POST', f'/element/{element}/value', {'text': text})

    def close(self):
        try:
            self.call('DELETE', self.session, timeout=30)
        except Exception:  # the program may be gone already
            pass
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


def sqlite(root, sql):
    store = os.path.join(root, 'data', 'rure.sqlite')
    return subprocess.run(['sqlite3', '-batch', store, sql], check=True, capture_output=True, text=True).stdout.strip()


def wait_for(check, what, limit=20):
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            raise RuntimeError(f'timed out waiting for {what}')
        time.sleep(0.2)


def start_and_stop_from_today(driver, root):
    """A timer started from the Today page's start row is stored, then stopped from its row."""
    driver.switch_to('page=heute')
    task = driver.find('//input[@placeholder="What are you working on?"]')
    driver.click(task)
    driver.type(task, 'Checked by WebDriver')
    # Shift+Return starts it beside the demo's running timers.
    driver.type(task, SHIFT + ENTER + RELEASE)
    running = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Checked by WebDriver' AND is_running = 1"
    wait_for(lambda: sqlite(root, running) == '1', 'the started entry in rure.sqlite')
    driver.click(driver.find('//button[@aria-label="Stop Checked by WebDriver"]'))
    stopped = ("SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Checked by WebDriver' "
               "AND is_running = 0 AND end_time IS NOT NULL")
    wait_for(lambda: sqlite(root, stopped) == '1', 'the stopped entry in rure.sqlite')


def add_time_from_today(driver, root):
    """Time added with the new-entry overlay (description, project, the last hour) is stored."""
    driver.switch_to('page=heute')
    driver.click(driver.find('//button[contains(., "Add time")]'))
    description = driver.find('//*[@role="dialog"]//input[@placeholder="What did you work on?"]')
    driver.type(description, 'Added by WebDriver')
    driver.click(driver.find('//*[@role="dialog"]//*[contains(., "Choose a project")][self::button or @role="combobox"]'))
    driver.click(driver.find('//*[@role="option"][contains(., "Mobile App")]'))
    driver.click(driver.find('//*[@role="dialog"]//button[normalize-space(.)="Add time"]'))
    added = ("SELECT COUNT(*) FROM time_entry e JOIN project p ON p.id = e.project_id "
             "WHERE e.entry_description = 'Added by WebDriver' AND p.name = 'Mobile App' "
             "AND e.is_running = 0 AND e.duration = 60 AND e.is_manual = 1")
    wait_for(lambda: sqlite(root, added) == '1', 'the added entry in rure.sqlite')


def edit_in_entries_pane(driver, root):
    """An entry's description changed in the Entries page's side pane is saved by itself."""
    add_time_from_today(driver, root)
    driver.click(driver.find('//*[self::a or self::button][contains(., "Entries")]'))
    driver.click(driver.find('//*[@role="row"][contains(., "Added by WebDriver")]'))
    field = driver.find('//aside//input[@placeholder="What did you work on?"]')
    driver.session_call('POST', f'/element/{field}/clear', {})
    driver.type(field, 'Edited by WebDriver' + TAB)
    edited = ("SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Edited by WebDriver' "
              "AND duration = 60 AND is_running = 0")
    wait_for(lambda: sqlite(root, edited) == '1', 'the edited entry in rure.sqlite')
    gone = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Added by WebDriver'"
    wait_for(lambda: sqlite(root, gone) == '0', 'the old description to be gone')


def add_client(driver, root):
    """A client added on the Clients page, its rate typed the German way, is stored."""
    driver.switch_to('page=heute')
    driver.click(driver.find('//*[self::a or self::button][contains(., "Clients")]'))
    driver.click(driver.find('//button[normalize-space(.)="Client"]'))
    driver.type(driver.find('//*[@role="dialog"]//input[@placeholder="e.g. Acme Ltd"]'), 'WebDriver GmbH')
    rate = driver.find('//*[@role="dialog"]//input[@inputmode="decimal"]')
    driver.session_call('POST', f'/element/{rate}/clear', {})
    driver.type(rate, '85,50' + TAB)
    driver.click(driver.find('//*[@role="dialog"]//button[normalize-space(.)="Add client"]'))
    added = "SELECT COUNT(*) FROM client WHERE name = 'WebDriver GmbH' AND hourly_rate = 85.5 AND is_active = 1"
    wait_for(lambda: sqlite(root, added) == '1', 'the added client in rure.sqlite')


SCENARIOS = {
    'start-and-stop-from-today': start_and_stop_from_today,
    'add-time-from-today': add_time_from_today,
    'edit-in-entries-pane': edit_in_entries_pane,
    'add-client': add_client,
}


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix='rure-webdriver-')
    driver = None
    try:
        driver = Driver(program, root)
        SCENARIOS[scenario](driver, root)
        print(f'{scenario}: ok')
        return 0
    except Exception as error:  # every failure is reported with the program's log
        print(f'{scenario}: {error}')
        log = os.path.join(root, 'driver.log')
        if os.path.exists(log):
            with open(log) as text:
                print(''.join(text.readlines()[-60:]))
        return 1
    finally:
        if driver is not None:
            driver.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
