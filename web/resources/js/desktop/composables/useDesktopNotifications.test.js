import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';
import { forgetNotificationPermission, useDesktopNotifications } from './useDesktopNotifications.js';

// The host's notification facility over the fake bridge, as its page script builds it.
function withNotificationFacility(answers) {
  const fake = installFakeHost(window, { answers });
  const call = (cmd, args) => window.__VEMO_HOST__.core.invoke(`plugin:notification|${cmd}`, args || {});
  window.__VEMO_HOST__.notification = {
    isPermissionGranted: () => call('is_permission_granted'),
    requestPermission: () => call('request_permission'),
    sendNotification: (options) => call('notify', { options }),
  };
  return fake;
}
const names = (fake) => fake.calls.map((c) => c.name.replace('plugin:notification|', ''));

beforeEach(() => forgetNotificationPermission());
afterEach(() => {
  removeFakeHost(window);
  vi.restoreAllMocks();
});

test.each([
  [{ 'plugin:notification|is_permission_granted': true }, ['is_permission_granted', 'notify', 'notify'], true],
  [
    { 'plugin:notification|is_permission_granted': false, 'plugin:notification|request_permission': 'granted' },
    ['is_permission_granted', 'request_permission', 'notify', 'notify'],
    true,
  ],
  [
    { 'plugin:notification|is_permission_granted': false, 'plugin:notification|request_permission': 'denied' },
    ['is_permission_granted', 'request_permission'],
    false,
  ],
  [{ 'plugin:notification|is_permission_granted': { __error: 'no bus' } }, ['is_permission_granted'], false],
])('permission answers %o: the host sees %j', async (answers, expected, granted) => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const fake = withNotificationFacility(answers);
  const { notify, permissionGranted } = useDesktopNotifications();
  await notify('One', 'first');
  await notify('Two', 'second');
  expect(names(fake)).toEqual(expected);
  expect(permissionGranted.value).toBe(granted);
});

test('notify sends the title and body, the icon when given and "default" when sound is asked for', async () => {
  const fake = withNotificationFacility({ 'plugin:notification|is_permission_granted': true });
  const { notify } = useDesktopNotifications();
  await notify('Reminder', 'Standup in 5 minutes');
  await notify('Reminder', 'With extras', { icon: 'bell.png', sound: true });
  await notify('Reminder', 'Quiet', { sound: false });
  expect(fake.callsOf('plugin:notification|notify').map((c) => c.args.options)).toEqual([
    { title: 'Reminder', body: 'Standup in 5 minutes' },
    { title: 'Reminder', body: 'With extras', icon: 'bell.png', sound: 'default' },
    { title: 'Reminder', body: 'Quiet' },
  ]);
});

test('a failing send is logged and never reaches the caller', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  withNotificationFacility({
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|notify': { __error: 'daemon gone' },
  });
  await expect(useDesktopNotifications().notify('T', 'B')).resolves.toBeUndefined();
  expect(error).toHaveBeenCalledWith('Notification send error:', 'daemon gone');
});

test('in a plain browser without notifications permission is refused', async () => {
  vi.stubGlobal('Notification', undefined);
  const { notify, permissionGranted } = useDesktopNotifications();
  await notify('T', 'B');
  expect(permissionGranted.value).toBe(false);
  vi.unstubAllGlobals();
});
