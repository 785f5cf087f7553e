// The route table: one root route (AppRoot) with eight pages, each loaded on first use or
// earlier when the user shows intent on a link to it.

import { createRootRoute, createRoute, createRouter } from '@tanstack/react-router';
import { AppRoot } from './AppRoot';

export interface HomeSearch { ask?: string }

/** The one search parameter of "/": a non-empty text, cut to 80 characters (code points,
 *  so a character outside the basic plane is never split in half). */
export function homeSearch(search: Record<string, unknown>): HomeSearch {
  const ask = search.ask;
  return typeof ask === 'string' && ask !== '' ? { ask: Array.from(ask).slice(0, 80).join('') } : {};
}

export const rootRoute = createRootRoute({ component: AppRoot });

const homeRoute = createRoute({ getParentRoute: () => rootRoute, path: '/', validateSearch: homeSearch })
  .lazy(() => import('@/pages/home').then((m) => m.Route));
const rulesRoute = createRoute({ getParentRoute: () => rootRoute, path: '/rules' })
  .lazy(() => import('@/pages/rules').then((m) => m.Route));
const focusRoute = createRoute({ getParentRoute: () => rootRoute, path: '/focus' })
  .lazy(() => import('@/pages/focus').then((m) => m.Route));
const starsRoute = createRoute({ getParentRoute: () => rootRoute, path: '/stars' })
  .lazy(() => import('@/pages/stars').then((m) => m.Route));
const statsRoute = createRoute({ getParentRoute: () => rootRoute, path: '/stats' })
  .lazy(() => import('@/pages/stats').then((m) => m.Route));
const settingsRoute = createRoute({ getParentRoute: () => rootRoute, path: '/settings' })
  .lazy(() => import('@/pages/settings').then((m) => m.Route));
const pairRoute = createRoute({ getParentRoute: () => rootRoute, path: '/pair' })
  .lazy(() => import('@/pages/pair').then((m) => m.Route));
const blockRoute = createRoute({ getParentRoute: () => rootRoute, path: '/block' })
  .lazy(() => import('@/pages/block').then((m) => m.Route));

export const routeTree = rootRoute.addChildren([
  homeRoute, rulesRoute, focusRoute, starsRoute, statsRoute, settingsRoute, pairRoute, blockRoute,
]);

export function makeRouter() {
  return createRouter({
    routeTree,
    defaultPreload: 'intent',
    defaultViewTransition: true,
    scrollRestoration: true,
  });
}

declare module '@tanstack/react-router' {
  interface Register {
    router: ReturnType<typeof makeRouter>;
  }
}
