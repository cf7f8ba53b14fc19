if (window.__VEMO__) { /* updater */ }
