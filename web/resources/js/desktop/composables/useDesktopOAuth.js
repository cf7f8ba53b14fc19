// Starts an OAuth flow of a feature screen (mail, calendar, stores, chat, accounting).
// In the desktop client the flow runs in the system browser and ends with an
// `oauth-complete` link; in a plain browser the page itself goes to the address.
import { isDesktopHost, openExternal } from '../../host/hostBridge.js';

// Fixed when the module loads: the host object is installed before any page script.
const isDesktop = isDesktopHost();

export function useDesktopOAuth() {
  async function oauthRedirect(url) {
    if (!url) return;
    if (isDesktop) {
      const target = new URL(url, window.location.href);
      target.searchParams.set('desktop', 'osx');
      await openExternal(target.toString());
      return;
    }
    window.location.href = url;
  }

  return { isDesktop, oauthRedirect };
}

export default useDesktopOAuth;
