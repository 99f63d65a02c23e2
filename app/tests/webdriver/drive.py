#!/usr/bin/env python3
"""Drives the real rure through WebKitWebDriver, as a user would click and type.

Usage: drive.py <rure program> <scenario>
The program starts with private folders (RURE_DATA_DIR, RURE_CONFIG_DIR, RERUD_CONTAINER_DIR
under a temporary folder) and its demo data; the scenario's checks read rure.sqlite with the
sqlite3 shell. Exit status 0 when every check held; the reason otherwise.
"""
import http.client
import json
import os
import re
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
# How long a step may wait for the program: generous, as a busy two-core machine runs several at once.
LIMIT = 90
RELEASE = '\ue000'


class SessionGone(RuntimeError):
    """The WebDriver session ended under the scenario (the program crashed, hung or quit): no
    step waits for it."""


def _listens(pid, port):
    """Whether process `pid` holds a socket listening on TCP `port`."""
    sockets = set()
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    # The local address ends in the port in hex; 0A is the listening state.
                    if int(fields[1].rsplit(':', 1)[1], 16) == port and fields[3] == '0A':
                        sockets.add(f'socket:[{fields[9]}]')
        except FileNotFoundError:
            pass
    try:
        fds = os.listdir(f'/proc/{pid}/fd')
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f'/proc/{pid}/fd/{fd}') in sockets:
                return True
        except OSError:
            pass
    return False


class Driver:
    def __init__(self, program, root, demo=True, env=None, eager=False):
        base = dict(os.environ, **(env or {}))
        env = dict(base,
                   RURE_DATA_DIR=os.path.join(root, 'data'),
                   RURE_CONFIG_DIR=os.path.join(root, 'config'),
                   RERUD_CONTAINER_DIR=os.path.join(root, 'rerud'),
                   RURE_SECRET_STORE='memory',
                   # The autostart entry of launch at login goes here, never to the user's own.
                   XDG_CONFIG_HOME=os.path.join(root, 'xdg-config'),
                   RURE_DEMO='1',
                   RURE_LOG='debug',
                   NO_COLOR='1')
        if not demo:
            # Release builds refuse demo data and do not start with it.
            del env['RURE_DEMO']
        self.program = program
        self.env = env
        # Appended to: a scenario that starts the program again keeps both starts' lines.
        self.log = open(os.path.join(root, 'driver.log'), 'a')
        # A free port is only free until the driver binds it: another suite's driver, or any
        # other process, can take it in between. The driver then ends at once, and an answer on
        # that port may be a stranger's, so a start counts once this driver listens there itself.
        for _ in range(10):
            probe = socket.socket()
            probe.bind(('127.0.0.1', 0))
            port = probe.getsockname()[1]
            probe.close()
            self.base = f'http://127.0.0.1:{port}'
            self.process = subprocess.Popen(['WebKitWebDriver', f'--port={port}'], env=env,
                                            stdout=self.log, stderr=self.log, start_new_session=True)
            if self._answers(port):
                break
            self.process.wait()
        else:
            raise RuntimeError('WebKitWebDriver found no port to listen on')
        capabilities = {'webkitgtk:browserOptions': {'binary': program, 'args': ['--automation']}}
        if eager:
            # Commands wait for no page load: a page that changes its own address loads nothing.
            capabilities['pageLoadStrategy'] = 'none'
        session = self.call('POST', '/session', {'capabilities': {'alwaysMatch': capabilities}}, timeout=180)
        self.session = f'/session/{session["sessionId"]}'

    def _answers(self, port):
        """Whether the driver just started answers on `port` from a socket of its own; False once
        it has ended without (the port was taken)."""
        deadline = time.monotonic() + 30
        while self.process.poll() is None:
            try:
                urllib.request.urlopen(self.base + '/status', timeout=1)
                if _listens(self.process.pid, port):
                    return True
            # A driver that listens but is slow to answer on a loaded machine lets the read time
            # out (TimeoutError, which urllib does not wrap); a stranger may answer with no HTTP.
            except (OSError, http.client.HTTPException):
                pass
            if time.monotonic() > deadline:
                raise RuntimeError('WebKitWebDriver did not answer')
            time.sleep(0.1)
        return False

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer)['value']
        except urllib.error.HTTPError as error:
            value = json.load(error)['value']
            failure = SessionGone if value.get('error') == 'invalid session id' else RuntimeError
            raise failure(f'{method} {path}: {value.get("error")}: {value.get("message")}') from None

    def session_call(self, method, path, body=None):
        return self.call(method, self.session + path, body)

    def switch_to(self, page, exclude=None, limit=LIMIT):
        """Switches to the window whose document has `page` (and not `exclude`) in its URL, once
        its view is there."""
        deadline = time.monotonic() + limit
        while True:
            for handle in self.session_call('GET', '/window/handles'):
                self.session_call('POST', '/window', {'handle': handle})
                url = self.session_call('GET', '/url')
                if page in url and (exclude is None or exclude not in url):
                    self.find('//*[@data-view]', limit=max(1, deadline - time.monotonic()))
                    return
            if time.monotonic() > deadline:
                raise RuntimeError(f'no window shows {page}')
            time.sleep(0.5)

    def find(self, xpath, limit=LIMIT):
        deadline = time.monotonic() + limit
        while True:
            try:
                found = self.session_call('POST', '/element', {'using': 'xpath', 'value': xpath})
                return next(iter(found.values()))
            except SessionGone:
                raise
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise RuntimeError(f'nothing matches {xpath}') from None
                time.sleep(0.2)

    def click(self, element):
        self.session_call('POST', f'/element/{element}/click', {})

    def click_on(self, xpath, limit=LIMIT):
        """Clicks what `xpath` finds; found again while the page still redraws it."""
        deadline = time.monotonic() + limit
        while True:
            try:
                self.click(self.find(xpath, limit=max(1, deadline - time.monotonic())))
                return
            except SessionGone:
                raise
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.3)

    def type(self, element, text):
        self.session_call('POST', f'/element/{element}/value', {'text': text})

    def open_with(self, xpath, shown, limit=LIMIT):
        """Clicks what `xpath` finds until `shown` appears: a click the page was not ready for
        yet is made again."""
        deadline = time.monotonic() + limit
        while True:
            self.click_on(xpath, limit=max(1, deadline - time.monotonic()))
            try:
                return self.find(shown, limit=min(10, max(1, deadline - time.monotonic())))
            except SessionGone:
                raise
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise

    def fill(self, xpath, text, limit=LIMIT):
        """Replaces the text of the field `xpath` finds; from the start again while the page
        still redraws it."""
        deadline = time.monotonic() + limit
        while True:
            try:
                field = self.find(xpath, limit=max(1, deadline - time.monotonic()))
                self.session_call('POST', f'/element/{field}/clear', {})
                self.type(field, text)
                return field
            except SessionGone:
                raise
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.3)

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


def wait_for(check, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            raise RuntimeError(f'timed out waiting for {what}')
        time.sleep(0.2)


def start(driver, root, description):
    """Starts a timer for `description` from the shown window's start field and checks it runs in
    rure.sqlite."""
    task = driver.fill('//input[@placeholder="What are you working on?"]', description)
    # Shift+Return starts it beside the demo's running timers.
    driver.type(task, SHIFT + ENTER + RELEASE)
    running = f"SELECT COUNT(*) FROM time_entry WHERE entry_description = '{description}' AND is_running = 1"
    wait_for(lambda: sqlite(root, running) == '1', f'"{description}" running in rure.sqlite')


def stop(driver, root, description):
    """Stops the timer for `description` from its row and checks it stopped in rure.sqlite."""
    driver.click_on(f'//button[@aria-label="Stop {description}"]')
    stopped = (f"SELECT COUNT(*) FROM time_entry WHERE entry_description = '{description}' "
               "AND is_running = 0 AND end_time IS NOT NULL")
    wait_for(lambda: sqlite(root, stopped) == '1', f'"{description}" stopped in rure.sqlite')


def start_and_stop(driver, root, description):
    """Starts a timer for `description` from the shown window's start field, checks it runs in
    rure.sqlite, stops it from its row and checks it stopped."""
    start(driver, root, description)
    stop(driver, root, description)


def start_and_stop_from_today(driver, root):
    """A timer started from the Today page's start row is stored, then stopped from its row."""
    driver.switch_to('page=heute')
    start_and_stop(driver, root, 'Checked by WebDriver')


def add_time_from_today(driver, root):
    """Time added with the new-entry overlay (description, project, the last hour) is stored."""
    driver.switch_to('page=heute')
    description = '//*[@role="dialog"]//input[@placeholder="What did you work on?"]'
    driver.open_with('//button[contains(., "Add time")]', description)
    driver.fill(description, 'Added by WebDriver')
    driver.open_with('//*[@role="dialog"]//*[contains(., "Choose a project")][self::button or @role="combobox"]',
                     '//*[@role="option"][contains(., "Mobile App")]')
    driver.click_on('//*[@role="option"][contains(., "Mobile App")]')
    driver.click_on('//*[@role="dialog"]//button[normalize-space(.)="Add time"]')
    added = ("SELECT COUNT(*) FROM time_entry e JOIN project p ON p.id = e.project_id "
             "WHERE e.entry_description = 'Added by WebDriver' AND p.name = 'Mobile App' "
             "AND e.is_running = 0 AND e.duration = 60 AND e.is_manual = 1")
    wait_for(lambda: sqlite(root, added) == '1', 'the added entry in rure.sqlite')


def entries_of_all_time(driver):
    """Opens the Entries page on all time. The time added on the Today page is the last hour: from
    midnight to one o'clock it began the day (and the week, month or year) before, which the
    page's period of this month leaves out."""
    driver.click_on('//*[self::a or self::button][contains(., "Entries")]')
    period = '//label[normalize-space(.)="Period"]/following-sibling::button'
    driver.open_with('//button[contains(., "Filter · ")]', period)
    all_time = '//*[@role="menuitemradio"][normalize-space(.)="All time"]'
    driver.open_with(period, all_time)
    driver.click_on(all_time)
    # The filter's popover closes, so that it covers no row.
    driver.open_with('//button[contains(., "Filter · All time")]', '//button[contains(., "Filter · All time")][@aria-expanded="false"]')


def edit_in_entries_pane(driver, root):
    """An entry's description changed in the Entries page's side pane is saved by itself."""
    add_time_from_today(driver, root)
    entries_of_all_time(driver)
    driver.open_with('//*[@role="row"][contains(., "Added by WebDriver")]', '//aside//input[@placeholder="What did you work on?"]')
    driver.fill('//aside//input[@placeholder="What did you work on?"]', 'Edited by WebDriver' + TAB)
    edited = ("SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Edited by WebDriver' "
              "AND duration = 60 AND is_running = 0")
    wait_for(lambda: sqlite(root, edited) == '1', 'the edited entry in rure.sqlite')
    gone = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Added by WebDriver'"
    wait_for(lambda: sqlite(root, gone) == '0', 'the old description to be gone')


def edit_then_close_window(driver, root):
    """An entry's description typed in the Entries page's side pane is saved when the main window
    is closed at once, within the pause the editor waits before it saves."""
    add_time_from_today(driver, root)
    entries_of_all_time(driver)
    driver.open_with('//*[@role="row"][contains(., "Added by WebDriver")]', '//aside//input[@placeholder="What did you work on?"]')
    driver.fill('//aside//input[@placeholder="What did you work on?"]', 'Typed before closing')
    # The close the window's page asks for, as its close button does.
    driver.session_call('POST', '/execute/sync', {
        'script': "window.__RURE_IPC__.invoke('close_main_window', {force: false}).catch(() => {}); return true;",
        'args': []})
    edited = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Typed before closing' AND is_running = 0"
    wait_for(lambda: sqlite(root, edited) == '1', 'the edited entry in rure.sqlite')


def add_client(driver, root):
    """A client added on the Clients page, its rate typed with the English UI's decimal mark, is stored."""
    driver.switch_to('page=heute')
    driver.click_on('//*[self::a or self::button][contains(., "Clients")]')
    driver.open_with('//button[normalize-space(.)="Client"]', '//*[@role="dialog"]')
    driver.fill('//*[@role="dialog"]//input[@placeholder="e.g. Acme Ltd"]', 'WebDriver GmbH')
    driver.fill('//*[@role="dialog"]//input[@inputmode="decimal"]', '85.50' + TAB)
    driver.click_on('//*[@role="dialog"]//button[normalize-space(.)="Add client"]')
    added = "SELECT COUNT(*) FROM client WHERE name = 'WebDriver GmbH' AND hourly_rate = 85.5 AND is_active = 1"
    wait_for(lambda: sqlite(root, added) == '1', 'the added client in rure.sqlite')


def idle_question_after_30_minutes(driver, root):
    """Choosing 30 minutes under "Ask after" in the tracking pane lands in settings.json."""
    driver.switch_to('page=heute')
    tracking = '//*[self::a or self::button][normalize-space(.)="Tracking"]'
    driver.open_with('//*[self::a or self::button][contains(., "Settings")]', tracking)
    switch = '//*[@data-settings-row="idle"]//*[@role="switch"]'
    driver.open_with(tracking, switch)
    # "Ask after" shows once the switch's save has come back; a click the page was not ready
    # for is made again, but never one that would turn the switch off.
    deadline = time.monotonic() + LIMIT
    while True:
        try:
            if driver.session_call('GET', f'/element/{driver.find(switch)}/attribute/aria-checked') != 'true':
                driver.click_on(switch)
            driver.find('//*[@id="idle-after-select"]', limit=10)
            break
        except SessionGone:
            raise
        except RuntimeError:
            if time.monotonic() > deadline:
                raise
    driver.open_with('//*[@id="idle-after-select"]', '//*[@role="option" or @role="menuitem" or @role="menuitemradio"]')
    driver.click_on('//*[@role="option" or @role="menuitem" or @role="menuitemradio"][normalize-space(.)="30 minutes"]')

    def idle_settings():
        for folder in ('config', 'data'):
            path = os.path.join(root, folder, 'settings.json')
            if os.path.exists(path):
                with open(path) as text:
                    return json.load(text).get('idle', {})
        return {}
    wait_for(lambda: idle_settings().get('timeoutMinutes') == 30, '"timeoutMinutes": 30 under "idle" in settings.json')


def launch_at_login_from_general_pane(driver, root):
    """Switching "Launch at login" on in the general pane writes the desktop's autostart entry,
    and settings.json keeps the switch on."""
    driver.switch_to('page=heute')
    general = '//*[self::a or self::button][normalize-space(.)="General"]'
    driver.open_with('//*[self::a or self::button][contains(., "Settings")]', general)
    switch = '//*[@data-settings-row="launch-at-login"]//*[@role="switch"]'
    driver.open_with(general, switch)

    def switched_on():
        return driver.session_call('GET', f'/element/{driver.find(switch)}/attribute/aria-checked') == 'true'
    # A click the page was not ready for is made again, but never one that would turn it off.
    deadline = time.monotonic() + LIMIT
    while not switched_on():
        if time.monotonic() > deadline:
            raise RuntimeError('the launch-at-login switch did not turn on')
        driver.click_on(switch)
        try:
            wait_for(switched_on, 'the launch-at-login switch', limit=10)
        except SessionGone:
            raise
        except RuntimeError:
            pass
    entry = os.path.join(root, 'xdg-config', 'autostart', 'app.ziduve.rure.desktop')
    wait_for(lambda: os.path.exists(entry), 'the autostart entry ' + entry)
    with open(entry) as text:
        desktop = text.read()
    if '--background' not in desktop:
        raise RuntimeError('the autostart entry does not start in the background: ' + desktop)

    def launch_at_login():
        with open(os.path.join(root, 'config', 'settings.json')) as text:
            return json.load(text).get('launchAtLogin')
    wait_for(lambda: launch_at_login() is True, '"launchAtLogin": true in settings.json')
    time.sleep(1)
    if launch_at_login() is not True:
        raise RuntimeError('"launchAtLogin" was turned off again in settings.json')


def toggle_panel(driver):
    """`rure --toggle`: a second start hands over and the running program shows or hides its panel."""
    toggled = subprocess.run([driver.program, '--toggle'], env=driver.env, capture_output=True, text=True,
                             timeout=LIMIT)
    if toggled.returncode != 0:
        raise RuntimeError(f'rure --toggle ended with {toggled.returncode}: {toggled.stdout}{toggled.stderr}')


def panel_visibility(driver):
    """The shown window's page as the engine sees it: "visible", or "hidden" while its window is."""
    return driver.session_call('POST', '/execute/sync', {'script': 'return document.visibilityState', 'args': []})


def show_panel(driver):
    """`rure --toggle` shows the panel; switches to it once it is on screen."""
    driver.switch_to('page=heute')
    toggle_panel(driver)
    driver.switch_to('index.html', exclude='page=')
    wait_for(lambda: panel_visibility(driver) == 'visible', 'the panel on screen')


def show_panel_again(driver):
    """A timer started from the panel hides it; `rure --toggle` shows it again, as a user opens it
    to reach the timer. The driver could still reach the hidden page, but a page nobody sees is
    not kept up to date: only the shown one is driven."""
    wait_for(lambda: panel_visibility(driver) == 'hidden', 'the panel to hide once its timer started')
    toggle_panel(driver)
    wait_for(lambda: panel_visibility(driver) == 'visible', 'the panel on screen again')


def panel_quick_start_and_stop(driver, root):
    """`rure --toggle` shows the panel; a timer started from its quick start is stored, then
    stopped from its running list once the panel is shown again."""
    show_panel(driver)
    start(driver, root, 'Started in the panel')
    show_panel_again(driver)
    stop(driver, root, 'Started in the panel')


def edit_in_panel_sheet(driver, root):
    """A timer started from the panel's quick start, opened from its running list in the entry
    sheet once the panel is shown again, gets a new description there, stored as the sheet closes."""
    show_panel(driver)
    start(driver, root, 'Started in the panel')
    show_panel_again(driver)
    description = '//*[@role="dialog"]//input[@placeholder="What did you work on?"]'
    driver.open_with('//button[@title="Edit running entry"][contains(., "Started in the panel")]', description)
    driver.fill(description, 'Edited in the panel sheet' + TAB)
    driver.click_on('//*[@role="dialog"]//button[@aria-label="Close"]')
    edited = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Edited in the panel sheet' AND is_running = 1"
    wait_for(lambda: sqlite(root, edited) == '1', 'the edited running entry in rure.sqlite')
    gone = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Started in the panel'"
    wait_for(lambda: sqlite(root, gone) == '0', 'the old description to be gone')


def quit_program(driver):
    """Quits Rure as the tray's Quit and Ctrl+Q ask for (the window stays shown until the end) and
    waits until the program is gone."""
    driver.session_call('POST', '/execute/sync', {
        'script': "window.__RURE_IPC__.invoke('quit_app', {}).catch(() => {}); return true;", 'args': []})

    def program_gone():
        try:
            driver.session_call('GET', '/url')
            return False
        except (SessionGone, RuntimeError, OSError):
            return True
    wait_for(program_gone, 'Rure to quit')


ADDED = "SELECT COUNT(*) FROM time_entry WHERE entry_description = 'Added by WebDriver'"


def delete_in_entries_pane(driver, root):
    """Time added on the Today page is deleted from the Entries page's side pane; its toast offers
    the undo, and rure.sqlite still holds it."""
    add_time_from_today(driver, root)
    entries_of_all_time(driver)
    driver.open_with('//*[@role="row"][contains(., "Added by WebDriver")]', '//aside//button[@aria-label="More actions"]')
    driver.open_with('//aside//button[@aria-label="More actions"]', '//*[@role="menuitem"][contains(., "Delete entry")]')
    driver.click_on('//*[@role="menuitem"][contains(., "Delete entry")]')
    driver.find('//*[@role="status"][contains(., "Entry “Added by WebDriver” deleted")]')
    if sqlite(root, ADDED) != '1':
        raise RuntimeError('the entry was deleted before its undo offer ended')


def delete_then_quit(driver, root):
    """An entry deleted in the Entries page's side pane is gone from rure.sqlite after Rure is
    quit while the toast still offers to undo the delete."""
    delete_in_entries_pane(driver, root)
    quit_program(driver)
    if sqlite(root, ADDED) != '0':
        raise RuntimeError('the entry deleted before the quit is still in rure.sqlite')


def delete_then_close_main_window(driver, root):
    """An entry deleted in the Entries page's side pane is gone from rure.sqlite once the main
    window is closed while the toast still offers to undo the delete: the window takes the offer
    with it, and Rure goes on running."""
    delete_in_entries_pane(driver, root)
    shown = len(driver.session_call('GET', '/window/handles'))
    # What the window's close button and Escape on the main page ask for.
    driver.session_call('POST', '/execute/sync', {
        'script': "window.__RURE_IPC__.invoke('close_main_window', {force: false}).catch(() => {}); return true;",
        'args': []})
    wait_for(lambda: len(driver.session_call('GET', '/window/handles')) < shown, 'the main window to close')
    wait_for(lambda: sqlite(root, ADDED) == '0', 'the entry deleted before the window closed to leave rure.sqlite')
    if driver.process.poll() is not None:
        raise RuntimeError('WebKitWebDriver ended with the main window')


def sidebar_folded_after_restart(driver, root):
    """The main window's sidebar folded with its button is still folded when Rure starts again
    on the same folders: the web views keep their local storage in the data folder."""
    driver.switch_to('page=heute')
    folded = '//button[@aria-label="Expand sidebar"]'
    driver.open_with('//button[@aria-label="Collapse sidebar"]', folded)
    quit_program(driver)
    again = Driver(driver.program, root)
    try:
        again.switch_to('page=heute')
        toggle = again.find('//button[@aria-label="Expand sidebar" or @aria-label="Collapse sidebar"]')
        label = again.session_call('GET', f'/element/{toggle}/attribute/aria-label')
        if label != 'Expand sidebar':
            raise RuntimeError('the sidebar folded before the restart shows unfolded after it')
    finally:
        again.close()


SCENARIOS = {
    'start-and-stop-from-today': start_and_stop_from_today,
    'add-time-from-today': add_time_from_today,
    'edit-in-entries-pane': edit_in_entries_pane,
    'edit-then-close-window': edit_then_close_window,
    'add-client': add_client,
    'idle-question-after-30-minutes': idle_question_after_30_minutes,
    'launch-at-login-from-general-pane': launch_at_login_from_general_pane,
    'panel-quick-start-and-stop': panel_quick_start_and_stop,
    'edit-in-panel-sheet': edit_in_panel_sheet,
    'delete-then-quit': delete_then_quit,
    'delete-then-close-main-window': delete_then_close_main_window,
    'sidebar-folded-after-restart': sidebar_folded_after_restart,
}


# The web engine is built without RTTI: once a WebDriver session has made a JavaScript VM in the
# program, the engine's release of its shared objects runs through the program's copy of the
# standard library's shared_ptr code, where the undefined-behaviour checker meets vtables with no
# type data (in _M_release and _M_release_last_use_cold alike). The program runs with reports that
# do not halt, and every other report fails.
ENGINE_REPORT = re.compile(r"bits/shared_ptr_base\.h:\d+:\d+: runtime error: member call on address \S+ which does "
                           r"not point to an object of type '_Sp_counted_base")


def sanitizer_reports(root):
    log = os.path.join(root, 'driver.log')
    if not os.path.exists(log):
        return []
    with open(log, errors='replace') as text:
        return [line.strip() for line in text
                if ('runtime error:' in line and not ENGINE_REPORT.search(line)) or 'ERROR: AddressSanitizer' in line]


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix='rure-webdriver-')
    driver = None
    try:
        driver = Driver(program, root)
        SCENARIOS[scenario](driver, root)
        reports = sanitizer_reports(root)
        if reports:
            raise RuntimeError('sanitizer reports: ' + '; '.join(reports))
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
