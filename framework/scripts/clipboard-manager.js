if (window.__VEMO__) { /* clipboard-manager */ }
