// Custom language packs served by the workspace server for locales without a main table.
import { deepMergeMessages, isPlainObject, unflattenMessages } from './messageTree.js';

const LEVELS = ['platform', 'network', 'tenant'];

function packPath(locale, rest) {
  return `/language-packs/${encodeURIComponent(locale)}/${rest}`;
}

function replyData(response) {
  const body = response ? response.data : undefined;
  return body && typeof body === 'object' ? body.data : undefined;
}

// `client` is a request client with get(url) resolving to { data: body }.
export function createLanguagePackLoader(client) {
  async function loadLanguagePackLevel(locale, manifest, level) {
    let tree = {};
    if (!isPlainObject(manifest) || !Array.isArray(manifest.sources)) return tree;
    const sources = manifest.sources;
    if (sources.includes('core')) {
      try {
        const data = replyData(await client.get(packPath(locale, `file/core?level=${encodeURIComponent(level)}`)));
        if (isPlainObject(data)) tree = deepMergeMessages({}, data);
      } catch (err) {
        console.warn(`Failed to load ${level} core lang pack for ${locale}`, err);
      }
    }
    for (const source of sources) {
      if (source === 'core') continue;
      try {
        const url = packPath(locale, `file/${encodeURIComponent(String(source))}?level=${encodeURIComponent(level)}`);
        const data = replyData(await client.get(url));
        if (isPlainObject(data)) tree = deepMergeMessages(tree, unflattenMessages(data));
      } catch (err) {
        console.warn(`Failed to load ${level} ext lang pack ${source} for ${locale}`, err);
      }
    }
    return tree;
  }

  async function loadCustomLanguagePack(locale) {
    let cascade;
    try {
      cascade = replyData(await client.get(packPath(locale, 'cascade-manifest')));
    } catch {
      try {
        const manifest = replyData(await client.get(packPath(locale, 'manifest')));
        if (!isPlainObject(manifest) || !Array.isArray(manifest.sources)) return null;
        return await loadLanguagePackLevel(locale, manifest, 'tenant');
      } catch {
        return null;
      }
    }
    if (!isPlainObject(cascade)) return null;
    const present = LEVELS.filter((level) => cascade[level] !== undefined && cascade[level] !== null);
    if (present.length === 0) return null;
    let tree = {};
    for (const level of present) {
      tree = deepMergeMessages(tree, await loadLanguagePackLevel(locale, cascade[level], level));
    }
    return Object.keys(tree).length > 0 ? tree : null;
  }

  return { loadCustomLanguagePack, loadLanguagePackLevel };
}
