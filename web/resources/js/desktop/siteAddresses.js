// Addresses of the documentation sites and of the manual download, set by the build
// (VITE_* variables of the web build); the defaults are the product's public sites.
const env = (import.meta && import.meta.env) || {};

function setting(name, fallback) {
  const value = env[name];
  return typeof value === 'string' && value.trim() ? value.trim().replace(/\/+$/, '') : fallback;
}

export const DOCS_SITES = Object.freeze({
  product: setting('VITE_DOCS_PRODUCT', 'https://docs.vemo.app'),
  vehicleRepair: setting('VITE_DOCS_VEHICLE_REPAIR', 'https://docs.tormak.vemo.app'),
  coffeeRoasting: setting('VITE_DOCS_COFFEE_ROASTING', 'https://docs.pelivard.vemo.app'),
  parcelNetwork: setting('VITE_DOCS_PARCEL_NETWORK', 'https://docs.gostelund.vemo.app'),
});

// The package a user downloads by hand when the automatic update did not finish. Linux
// builds have no package of their own on the download host yet, so they point at the
// release page there.
export const MANUAL_DOWNLOAD_URL = setting('VITE_MANUAL_DOWNLOAD_URL', 'https://downloads.vemo.app/apps/downloads/');
