// One static page, rendered in the client only.
export const prerender = true;
export const ssr = false;
