import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import axios, { AxiosError } from 'axios';
import { FLOOD_GUARD_EVENT, createFloodGuard, installFloodGuard, requestKey } from './floodGuard.js';

function failingClient(guard, status = 500) {
  const adapter = vi.fn(async (config) => {
    if (config.succeed) return { data: {}, status: 200, statusText: 'OK', headers: {}, config };
    throw new AxiosError('failed', 'ERR_BAD_RESPONSE', config, null, { status, data: {}, headers: {}, config });
  });
  const client = axios.create({ adapter });
  installFloodGuard(client, guard);
  return { client, adapter };
}

async function failTimes(client, n, url = '/api/tenant') {
  for (let i = 0; i < n; i += 1) await client.get(url).catch(() => {});
}

describe('flood guard', () => {
  let trips;
  const onTrip = (e) => trips.push(e.detail);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    trips = [];
    window.addEventListener(FLOOD_GUARD_EVENT, onTrip);
  });
  afterEach(() => {
    window.removeEventListener(FLOOD_GUARD_EVENT, onTrip);
    vi.useRealTimers();
  });

  test('the ninth failing call within 10 s is blocked without reaching the server; one event', async () => {
    const { client, adapter } = failingClient(createFloodGuard());
    await failTimes(client, 8);
    expect(adapter).toHaveBeenCalledTimes(8);
    const err = await client.get('/api/tenant').catch((e) => e);
    expect(err.isFloodBlocked).toBe(true);
    await client.get('/api/tenant?page=2').catch(() => {});
    expect(adapter).toHaveBeenCalledTimes(8);
    expect(trips).toEqual([{ key: 'GET /api/tenant', blockMs: 10_000, trips: 1 }]);
    // Another method or path is not affected.
    await client.post('/api/tenant').catch(() => {});
    await client.get('/api/user').catch(() => {});
    expect(adapter).toHaveBeenCalledTimes(10);
  });

  test('failures spread over more than 10 s do not trip', async () => {
    const { client, adapter } = failingClient(createFloodGuard());
    for (let i = 0; i < 12; i += 1) {
      await client.get('/api/slow').catch(() => {});
      vi.advanceTimersByTime(1500);
    }
    expect(adapter).toHaveBeenCalledTimes(12);
    expect(trips).toEqual([]);
  });

  test('each repeat doubles the block up to 120 s', async () => {
    const { client, adapter } = failingClient(createFloodGuard());
    const expected = [10_000, 20_000, 40_000, 80_000, 120_000, 120_000];
    for (const blockMs of expected) {
      await failTimes(client, 8);
      expect(trips.at(-1).blockMs).toBe(blockMs);
      const calls = adapter.mock.calls.length;
      vi.advanceTimersByTime(blockMs - 1);
      await client.get('/api/tenant').catch(() => {});
      expect(adapter.mock.calls.length).toBe(calls);
      vi.advanceTimersByTime(1);
    }
    expect(trips).toHaveLength(expected.length);
  });

  test('a success forgets the history', async () => {
    const { client, adapter } = failingClient(createFloodGuard());
    await failTimes(client, 8);
    vi.advanceTimersByTime(10_000);
    await client.get('/api/tenant', { succeed: true });
    await failTimes(client, 7);
    const before = adapter.mock.calls.length;
    await client.get('/api/tenant').catch(() => {});
    expect(adapter.mock.calls.length).toBe(before + 1);
    // The next trip after a success starts again at 10 s.
    expect(trips.at(-1).blockMs).toBe(10_000);
  });

  test.each([
    [{ method: 'get', url: '/api/tenant?x=1' }, 'GET /api/tenant'],
    [{ method: 'post', baseURL: 'https://acme.example/api', url: '/init' }, 'POST /api/init'],
    [{ method: 'delete', baseURL: '/api/', url: 'files/3' }, 'DELETE /api/files/3'],
    [{ url: 'https://acme.example/api/user' }, 'GET /api/user'],
  ])('request key %o', (config, key) => {
    expect(requestKey(config)).toBe(key);
  });
});
