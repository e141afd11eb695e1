package com.sun.cldc.kit;

/**
 * The class loader of one run: classes of the class library and of the suite are defined by
 * the kit from the images in memory; the host machine serves only the java.* packages.
 * Defined in the application class loader once per process, and referring to nothing but
 * java.lang, so that every run can make a fresh one.
 */
public final class RunLoader extends ClassLoader {
    public RunLoader() {
        super(null);
    }

    private static native Class<?> define0(RunLoader loader, String name);

    private static native boolean hostAllowed0(String name);

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        synchronized (getClassLoadingLock(name)) {
            Class<?> c = findLoadedClass(name);
            if (c == null) {
                c = define0(this, name);
            }
            if (c == null) {
                if (!hostAllowed0(name)) {
                    throw new ClassNotFoundException(name);
                }
                c = super.loadClass(name, false);
            }
            if (resolve) {
                resolveClass(c);
            }
            return c;
        }
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
        throw new ClassNotFoundException(name);
    }
}
