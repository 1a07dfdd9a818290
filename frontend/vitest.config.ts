import { defineVitestConfig } from '@nuxt/test-utils/config'

export default defineVitestConfig({
  test: {
    environment: 'nuxt',
    environmentOptions: {
      nuxt: {
        domEnvironment: 'happy-dom',
        overrides: {
          // Tests reach the network only on loopback: a closed port until a test starts the
          // service stand-in and points the pages at it.
          runtimeConfig: { public: { API_BASE_URL: 'http://127.0.0.1:1' } },
        },
      },
    },
    include: ['test/**/*.test.ts'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
  },
})
