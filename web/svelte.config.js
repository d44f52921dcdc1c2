// SvelteKit configuration: the static adapter and its output folder.
import adapter from '@sveltejs/adapter-static';

// The CMake build writes the page into its own tree (VOLUK_WEB_OUT); a plain `npm run build`
// writes ./build.
const out = process.env.VOLUK_WEB_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
export default {
  kit: {
    adapter: adapter({ pages: out, assets: out, strict: true })
  }
};
