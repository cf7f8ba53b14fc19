// Shell-wide display state that lives outside the stores: `settling` is true from the
// mount until the desktop entry has put the route right after boot.
import { reactive } from 'vue';

export const shellState = reactive({ settling: false });
