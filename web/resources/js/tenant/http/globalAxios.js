// The global request client of the web application: the default axios instance with
// the flood guard, published as window.axios.
import axios from 'axios';
import { createFloodGuard, installFloodGuard } from './floodGuard.js';

export const floodGuard = createFloodGuard();

axios.defaults.headers.common['X-Requested-With'] = 'XMLHttpRequest';
installFloodGuard(axios, floodGuard);

if (typeof window !== 'undefined') window.axios = axios;

export default axios;
