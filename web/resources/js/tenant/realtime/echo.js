// The one realtime client of the web application (window.Echo), created from the
// realtime settings of the session bootstrap.
import Echo from 'laravel-echo';
import Pusher from 'pusher-js';

// Authorises private channels with POST "/broadcasting/auth" on the workspace origin,
// through the global request client (which carries the bearer token).
export function createChannelAuthorizer(client, token) {
  return (channel) => ({
    authorize(socketId, callback) {
      const headers = {};
      const bearer = typeof token === 'function' ? token() : token;
      if (bearer) headers.Authorization = `Bearer ${bearer}`;
      client
        .post('/broadcasting/auth', { socket_id: socketId, channel_name: channel.name }, { headers })
        .then((response) => callback(null, response.data))
        .catch((error) => callback(error instanceof Error ? error : new Error(String(error)), null));
    },
  });
}

export function echoOptions(settings, client, token) {
  const scheme = settings.scheme || 'https';
  const port =
    settings.port !== undefined && settings.port !== null && settings.port !== ''
      ? Number(settings.port)
      : scheme === 'https'
        ? 443
        : 80;
  return {
    broadcaster: 'reverb',
    key: settings.key,
    wsHost: settings.host,
    wsPort: port,
    wssPort: port,
    forceTLS: scheme === 'https',
    enabledTransports: ['ws', 'wss'],
    Pusher,
    authorizer: createChannelAuthorizer(client, token),
  };
}

export function installEchoRuntime(target, { client, token, EchoClass = Echo }) {
  target.Echo = target.Echo || null;
  target.initEchoRuntime = (settings) => {
    if (!settings || typeof settings !== 'object' || !settings.key || !settings.host) return;
    if (target.Echo) {
      try {
        target.Echo.disconnect();
      } catch {
        /* already closed */
      }
      target.Echo = null;
    }
    target.Echo = new EchoClass(echoOptions(settings, client, token));
  };
}
