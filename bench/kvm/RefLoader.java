/** The reference loader: defines classes from bytes, with no check and no natives. */
public class RefLoader extends ClassLoader {
    public RefLoader() {
        super(null);
    }

    public Class<?> define(String name, byte[] bytes) {
        return defineClass(name, bytes, 0, bytes.length);
    }
}
